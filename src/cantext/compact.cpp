// cantext: frames in the compact text form, "123#DEADBEEF".

#include "internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

using cantext::data_offset;
using cantext::flags_offset;
using cantext::frame_bytes;
using cantext::frame_id;
using cantext::len_offset;
using cantext::put_byte;
using cantext::shown_bytes;

namespace {

// The identifier and its "#": error, extended, standard, in this order. Two
// digits a store; a standard identifier's top three bits make one digit.
char *put_compact_id(char *out, std::uint32_t id)
{
    if (id & (CAN_ERR_FLAG | CAN_EFF_FLAG)) {
        const std::uint32_t mask = (id & CAN_ERR_FLAG) ? CAN_ERR_MASK | CAN_ERR_FLAG : CAN_EFF_MASK;
        const std::uint32_t shown = id & mask;
        put_byte(out, static_cast<unsigned char>(shown >> 24));
        put_byte(out + 2, static_cast<unsigned char>(shown >> 16));
        put_byte(out + 4, static_cast<unsigned char>(shown >> 8));
        put_byte(out + 6, static_cast<unsigned char>(shown));
        out[8] = '#';
        return out + 9;
    }
    out[0] = hex_asc_upper[(id >> 8) & 0x7];
    put_byte(out + 1, static_cast<unsigned char>(id));
    out[3] = '#';
    return out + 4;
}

// The data bytes, with sep a "." after each. The caller puts the zero on the
// last "." (it returns the place of that "."), so no byte past the text's
// end is written.
char *put_data(char *out, const unsigned char *data, int n, bool sep)
{
    if (!sep) {
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            char text[8];
            put_byte(text, data[i]);
            put_byte(text + 2, data[i + 1]);
            put_byte(text + 4, data[i + 2]);
            put_byte(text + 6, data[i + 3]);
            std::memcpy(out, text, sizeof text);
            out += sizeof text;
        }
        for (; i < n; ++i)
            out = put_byte(out, data[i]);
        return out;
    }
    for (int i = 0; i < n; ++i) {
        out = put_byte(out, data[i]);
        *out++ = '.';
    }
    return n > 0 ? out - 1 : out;
}

} // namespace

extern "C" {

void sprint_canframe(char *buf, const struct canfd_frame *cf, int sep, int maxdlen)
{
    const unsigned char *raw = frame_bytes(cf);
    const std::uint32_t id = frame_id(cf);
    const int len = raw[len_offset];
    const int n = shown_bytes(len, maxdlen);

    char *out = put_compact_id(buf, id);

    if (maxdlen == CAN_MAX_DLEN && (id & CAN_RTR_FLAG)) {
        *out++ = 'R';
        if (len >= 1 && len <= CAN_MAX_DLEN)
            *out++ = hex_asc_upper[len];
        *out = '\0';
        return;
    }

    if (maxdlen == CANFD_MAX_DLEN) {
        *out++ = '#';
        *out++ = hex_asc_upper[raw[flags_offset] & 0xF];
        if (sep && n > 0)
            *out++ = '.';
    }

    out = put_data(out, raw + data_offset, n, sep != 0);
    *out = '\0';
}

void fprint_canframe(FILE *stream, const struct canfd_frame *cf, const char *eol, int sep,
                     int maxdlen)
{
    char buf[280];
    static_assert(sizeof buf >= CANTEXT_COMPACT_FD_SIZE, "holds the longest text");
    sprint_canframe(buf, cf, sep, maxdlen);
    fputs(buf, stream);
    if (eol)
        fputs(eol, stream);
}

} // extern "C"

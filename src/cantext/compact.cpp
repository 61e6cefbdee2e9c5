// cantext: frames in the compact text form, "123#DEADBEEF".

#include "internal.h"

#include <cstdint>
#include <cstdio>

using cantext::data_offset;
using cantext::flags_offset;
using cantext::frame_bytes;
using cantext::frame_id;
using cantext::len_offset;
using cantext::put_byte;
using cantext::put_hex;
using cantext::shown_bytes;

namespace {

// The identifier and its "#": error, extended, standard, in this order.
char *put_compact_id(char *out, std::uint32_t id)
{
    if (id & CAN_ERR_FLAG)
        out = put_hex(out, id & (CAN_ERR_MASK | CAN_ERR_FLAG), 8);
    else if (id & CAN_EFF_FLAG)
        out = put_hex(out, id & CAN_EFF_MASK, 8);
    else
        out = put_hex(out, id & CAN_SFF_MASK, 3);
    *out = '#';
    return out + 1;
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

    const unsigned char *data = raw + data_offset;
    for (int i = 0; i < n; ++i) {
        if (sep && i > 0)
            *out++ = '.';
        out = put_byte(out, data[i]);
    }
    *out = '\0';
}

void fprint_canframe(FILE *stream, const struct canfd_frame *cf, const char *eol, int sep,
                     int maxdlen)
{
    char buf[280];
    sprint_canframe(buf, cf, sep, maxdlen);
    fputs(buf, stream);
    if (eol)
        fputs(eol, stream);
}

} // extern "C"

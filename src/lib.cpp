// cantext: CAN frames as text. See include/echoprobe/lib.h for the contracts.

#include "echoprobe/lib.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(sizeof(struct can_frame) == CAN_MTU && CAN_MTU == 16);
static_assert(sizeof(struct canfd_frame) == CANFD_MTU && CANFD_MTU == 72);
static_assert(offsetof(struct can_frame, can_dlc) == offsetof(struct canfd_frame, len));
static_assert(offsetof(struct can_frame, data) == offsetof(struct canfd_frame, data));
static_assert(offsetof(struct canfd_frame, flags) == 5 && offsetof(struct canfd_frame, data) == 8);

namespace {

// ---------------------------------------------------------------------------
// Frame access
//
// Callers hand over classic records through the FD pointer type, so a record
// is read only through its bytes: reading a can_frame through a canfd_frame
// lvalue would be undefined.

constexpr std::size_t id_offset = 0;
constexpr std::size_t len_offset = offsetof(struct canfd_frame, len);
constexpr std::size_t flags_offset = offsetof(struct canfd_frame, flags);
constexpr std::size_t data_offset = offsetof(struct canfd_frame, data);

const unsigned char *frame_bytes(const struct canfd_frame *cf)
{
    return reinterpret_cast<const unsigned char *>(cf);
}

std::uint32_t frame_id(const struct canfd_frame *cf)
{
    std::uint32_t id;
    std::memcpy(&id, frame_bytes(cf) + id_offset, sizeof id);
    return id;
}

// ---------------------------------------------------------------------------
// Length codes
//
//   code   0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15
//   bytes  0  1  2  3  4  5  6  7  8 12 16 20 24 32 48 64

constexpr unsigned char dlc2len[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

struct len2dlc_table {
    unsigned char code[CANFD_MAX_DLEN + 1];
};

// Smallest code whose byte count holds the given count.
constexpr len2dlc_table make_len2dlc()
{
    len2dlc_table table{};
    unsigned char dlc = 0;
    for (int len = 0; len <= CANFD_MAX_DLEN; ++len) {
        while (dlc2len[dlc] < len)
            ++dlc;
        table.code[len] = dlc;
    }
    return table;
}

//   bytes  0..8  9..12  13..16  17..20  21..24  25..32  33..48  49..64
//   code   0..8      9      10      11      12      13      14      15
constexpr len2dlc_table len2dlc = make_len2dlc();

static_assert(sizeof len2dlc.code == 65);
static_assert(len2dlc.code[8] == 8 && len2dlc.code[9] == 9 && len2dlc.code[12] == 9);
static_assert(len2dlc.code[13] == 10 && len2dlc.code[24] == 12 && len2dlc.code[25] == 13);
static_assert(len2dlc.code[33] == 14 && len2dlc.code[48] == 14 && len2dlc.code[49] == 15);
static_assert(len2dlc.code[64] == 15);

// ---------------------------------------------------------------------------
// Compact text form

// Writes `digits` upper-case hex digits of value, lowest nibble last.
char *put_hex(char *out, std::uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = hex_asc_upper[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

char *put_byte(char *out, unsigned char byte)
{
    out[0] = hex_asc_upper[byte >> 4];
    out[1] = hex_asc_upper[byte & 0xF];
    return out + 2;
}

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

const char hex_asc_upper[] = "0123456789ABCDEF";
static_assert(sizeof hex_asc_upper == 17);

unsigned char can_dlc2len(unsigned char dlc)
{
    return dlc2len[dlc & 0x0F];
}

unsigned char can_len2dlc(unsigned char len)
{
    return len > CANFD_MAX_DLEN ? CANFD_MAX_DLC : len2dlc.code[len];
}

void sprint_canframe(char *buf, const struct canfd_frame *cf, int sep, int maxdlen)
{
    const unsigned char *raw = frame_bytes(cf);
    const std::uint32_t id = frame_id(cf);
    const int len = raw[len_offset];
    int n = len < maxdlen ? len : maxdlen;
    // The record holds 64 data bytes; a larger maximum would read past it.
    if (n > CANFD_MAX_DLEN)
        n = CANFD_MAX_DLEN;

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

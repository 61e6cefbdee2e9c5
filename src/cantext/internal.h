// cantext: what the sources of the frame text library share. Not installed.
#ifndef ECHOPROBE_CANTEXT_INTERNAL_H
#define ECHOPROBE_CANTEXT_INTERNAL_H

#include "echoprobe/lib.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(sizeof(struct can_frame) == CAN_MTU && CAN_MTU == 16);
static_assert(sizeof(struct canfd_frame) == CANFD_MTU && CANFD_MTU == 72);
static_assert(offsetof(struct can_frame, can_dlc) == offsetof(struct canfd_frame, len));
static_assert(offsetof(struct can_frame, data) == offsetof(struct canfd_frame, data));
static_assert(offsetof(struct canfd_frame, flags) == 5 && offsetof(struct canfd_frame, data) == 8);

namespace cantext {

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

inline const unsigned char *frame_bytes(const struct canfd_frame *cf)
{
    return reinterpret_cast<const unsigned char *>(cf);
}

inline unsigned char *frame_bytes(struct canfd_frame *cf)
{
    return reinterpret_cast<unsigned char *>(cf);
}

inline std::uint32_t frame_id(const struct canfd_frame *cf)
{
    std::uint32_t id;
    std::memcpy(&id, frame_bytes(cf) + id_offset, sizeof id);
    return id;
}

// How many data bytes a printer shows: the length byte, at most maxdlen, and
// never more than the record's 64 or fewer than none, whatever maxdlen is.
inline int shown_bytes(int len, int maxdlen)
{
    const int limit = maxdlen < 0 ? 0 : maxdlen > CANFD_MAX_DLEN ? CANFD_MAX_DLEN : maxdlen;
    return len < limit ? len : limit;
}

// ---------------------------------------------------------------------------
// Hexadecimal digits, shared by the compact form and the long listing

// Two digits for each byte value, the high one first: hex_asc_upper's digits
// paired up at compile time, for printers that store a byte's digits at once.
//
//   byte     0x00  0x01  ...  0x0F  0x10  ...  0xFF
//   digits   "00"  "01"  ...  "0F"  "10"  ...  "FF"
struct hex_pair_table {
    char digits[256][2];
};

extern const hex_pair_table hex_pairs;

inline char *put_byte(char *out, unsigned char byte)
{
    std::memcpy(out, hex_pairs.digits[byte], 2);
    return out + 2;
}

// ---------------------------------------------------------------------------
// Error frame description, as the long listing sizes its buffer for it

// The longest description is 465 characters and nine separators (every class
// with its longest detail, and the counters at 255); one byte more holds its zero.
constexpr std::size_t never_cut_description_size(std::size_t sep_length)
{
    return 466 + 9 * sep_length;
}
static_assert(never_cut_description_size(1) == CANTEXT_ERROR_TEXT_SIZE &&
                  never_cut_description_size(2) == CANTEXT_ERROR_TEXT_SIZE_FOR(2),
              "the sizes the header promises");

} // namespace cantext

#endif

// cantext: the compact text form read back into a frame record.
//
// The text is read forwards, once. Every read stays at or before the
// terminating zero: a position moves past a character only once that
// character has been found to be something other than the zero. The record is
// written through its bytes, as the printer reads it.

#include "internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using cantext::data_offset;
using cantext::flags_offset;
using cantext::frame_bytes;
using cantext::id_offset;
using cantext::len_offset;

namespace {

// 16 marks a byte that is no hexadecimal digit.
constexpr unsigned char not_a_nibble = 16;

struct nibble_table {
    unsigned char value[256];
};

constexpr nibble_table make_nibble_table()
{
    nibble_table table{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            table.value[c] = static_cast<unsigned char>(c - '0');
        else if (c >= 'A' && c <= 'F')
            table.value[c] = static_cast<unsigned char>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            table.value[c] = static_cast<unsigned char>(c - 'a' + 10);
        else
            table.value[c] = not_a_nibble;
    }
    return table;
}

constexpr nibble_table nibbles = make_nibble_table();

constexpr unsigned nibble(char c)
{
    return nibbles.value[static_cast<unsigned char>(c)];
}

static_assert(nibble('0') == 0 && nibble('9') == 9 && nibble('A') == 10 && nibble('a') == 10);
static_assert(nibble('F') == 15 && nibble('f') == 15 && nibble('G') == 16 && nibble('g') == 16);
static_assert(nibble('/') == 16 && nibble(':') == 16 && nibble('@') == 16 && nibble('`') == 16);
static_assert(nibble(static_cast<char>(0xB0)) == 16 && nibble(static_cast<char>(0xFF)) == 16);

// Stores two digits as one byte, the high digit before the low one is looked
// at. False, with the high digit stored when it was one, if either is no
// digit; the caller has made sure that digits[0] is not the terminating zero,
// so digits[1] is at most that zero.
bool store_byte(unsigned char *out, const char *digits)
{
    const unsigned high = nibble(digits[0]);
    if (high == not_a_nibble)
        return false;
    *out = static_cast<unsigned char>(high << 4);
    const unsigned low = nibble(digits[1]);
    if (low == not_a_nibble)
        return false;
    *out = static_cast<unsigned char>(*out | low);
    return true;
}

// Value of `digits` hexadecimal digits, all before the text's zero; false if
// one of them is no digit.
bool read_id(const char *text, int digits, std::uint32_t *id)
{
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const unsigned digit = nibble(text[i]);
        if (digit == not_a_nibble)
            return false;
        value = (value << 4) | digit;
    }
    *id = value;
    return true;
}

} // namespace

extern "C" {

unsigned char asc2nibble(char c)
{
    return static_cast<unsigned char>(nibble(c));
}

int hexstring2data(const char *arg, unsigned char *data, int maxdlen)
{
    const std::size_t n = std::strlen(arg);
    // Compared as n / 2 against maxdlen, so that no maximum overflows.
    if (n == 0 || n % 2 != 0 || maxdlen <= 0 || n / 2 > static_cast<std::size_t>(maxdlen))
        return 1;
    std::memset(data, 0, static_cast<std::size_t>(maxdlen));
    for (std::size_t i = 0; i < n / 2; ++i)
        if (!store_byte(data + i, arg + 2 * i))
            return 1;
    return 0;
}

// The text is read once, forwards, and its end is found on the way: each
// character is known to be no zero before the one after it is read. So the
// results are those of a parse over strlen(cs) characters, without the pass
// that measures them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one pass, in the order the text reads
int parse_canframe(const char *cs, struct canfd_frame *cf)
{
    unsigned char *raw = frame_bytes(cf);
    std::memset(raw, 0, CANFD_MTU);
    // Shorter than 4 characters: one of the first four is the zero.
    if (cs[0] == '\0' || cs[1] == '\0' || cs[2] == '\0' || cs[3] == '\0')
        return 0;

    // The identifier's width is told by where its "#" stands.
    std::uint32_t id;
    const char *p;
    if (cs[3] == '#') {
        if (!read_id(cs, 3, &id))
            return 0;
        p = cs + 4;
    } else {
        // Position 8 is read only once 4 to 7 are known to be no zero.
        for (int i = 4; i < 9; ++i)
            if (cs[i] == '\0')
                return 0;
        if (cs[8] != '#' || !read_id(cs, 8, &id))
            return 0;
        if (!(id & CAN_ERR_FLAG))
            id |= CAN_EFF_FLAG;
        p = cs + 9;
    }

    if (*p == 'R' || *p == 'r') {
        id |= CAN_RTR_FLAG;
        std::memcpy(raw + id_offset, &id, sizeof id);
        if (p[1] >= '0' && p[1] <= '0' + CAN_MAX_DLEN)
            raw[len_offset] = static_cast<unsigned char>(p[1] - '0');
        return CAN_MTU;
    }
    std::memcpy(raw + id_offset, &id, sizeof id);

    int limit = CAN_MAX_DLEN;
    int mtu = CAN_MTU;
    if (*p == '#') {
        const unsigned flags = nibble(p[1]);
        if (flags == not_a_nibble)
            return 0;
        raw[flags_offset] = static_cast<unsigned char>(flags);
        limit = CANFD_MAX_DLEN;
        mtu = CANFD_MTU;
        p += 2;
    }

    unsigned char *data = raw + data_offset;
    int count = 0;
    for (;;) {
        if (*p == '.')
            ++p;
        // The end of the text, or a first digit: the zero is no digit.
        const unsigned high = nibble(p[0]);
        if (high == not_a_nibble) {
            if (*p == '\0')
                break;
            return 0;
        }
        const unsigned low = nibble(p[1]);
        if (low == not_a_nibble) {
            data[count] = static_cast<unsigned char>(high << 4);
            return 0;
        }
        data[count] = static_cast<unsigned char>(high << 4 | low);
        p += 2;
        if (++count == limit)
            break;
    }
    raw[len_offset] = static_cast<unsigned char>(count);
    return mtu;
}

} // extern "C"

// cantext: the compact text form read back into a frame record.
//
// The text is read forwards, once, a character at a time, and its end is
// found on the way: a character is read only once the one before it has been
// found to be a digit, "#", "R" or ".", none of which is the end, so no read
// goes past it. For parse_canframe the end is the terminating zero, and its
// length is never measured: for the short texts of classic frames a string
// scan costs more than the whole parse. parse_canframe_len is the same reading
// of a text whose length is given: the byte at its length (or its first zero,
// if that comes first) reads as the zero would, and is never read itself, so
// the text needs no byte behind it. What makes it quick is the shape of the
// usual text, a fixed identifier and digit pairs without ".": each character
// costs one lookup and one test on that road, and the rarer cases (the end, a
// ".", a fault) are told apart only where it leaves off. The record is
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

// How the parser reads a character of the text: a zero-terminated one as it
// stands; one of a given length with the position at its end read as a zero.
struct zero_terminated {
    static char at(const char *p) { return *p; }
};

struct of_length {
    const char *end;
    char at(const char *p) const { return p < end ? *p : '\0'; }
};

// Stores the byte of the two digits at `at`. False if either is no digit,
// with the first digit's value (times 16) stored when only the second is
// none. at[1] is read only once at[0] is found to be a digit, so no further
// than the end.
template <typename text>
bool take_byte(text t, const char *at, unsigned char *out)
{
    const unsigned high = nibble(t.at(at));
    if (high == not_a_nibble)
        return false;
    const unsigned low = nibble(t.at(at + 1));
    if (low == not_a_nibble) {
        *out = static_cast<unsigned char>(high << 4);
        return false;
    }
    *out = static_cast<unsigned char>(high << 4 | low);
    return true;
}

// The data bytes from `at` on, after the identifier and the flags. Each
// character is known to be no zero before the next is read: a digit is none,
// nor is a ".". The usual text has no "." in its data, so the first loop
// takes digits in pairs and looks at nothing else; the first character that
// is no digit ends it, and the end of the text, a "." or a fault is told
// apart only then. From a "." on, the second loop takes at most one "."
// before each byte. The limit is a constant, so that the compiler unrolls the
// classic form's loop.
template <int limit, int mtu, typename text>
int read_data(text t, const char *at, unsigned char *raw)
{
    unsigned char *data = raw + data_offset;
    int count = 0;
    while (count < limit && take_byte(t, at, data + count)) {
        at += 2;
        ++count;
    }
    if (count < limit && t.at(at) == '.') {
        do {
            if (t.at(at) == '.')
                ++at;
            if (!take_byte(t, at, data + count))
                break;
            at += 2;
        } while (++count < limit);
    }
    // Stopped at the limit, or short of it at a character that is no digit
    // (a first digit of a pair whose second is none counts too): the zero
    // ends the data, anything else is a fault.
    if (count < limit && t.at(at) != '\0')
        return 0;
    raw[len_offset] = static_cast<unsigned char>(count);
    return mtu;
}

// The parse of both entry points, the text read through t.
template <typename text>
int parse_text(text t, const char *cs, struct canfd_frame *cf)
{
    unsigned char *raw = frame_bytes(cf);
    std::memset(raw, 0, CANFD_MTU);

    // The identifier: 3 or 8 digits, told by where the "#" after them
    // stands. Its first three characters are digits either way, so a text
    // shorter than 4 characters fails at its zero, and none after it is read.
    const unsigned d0 = nibble(t.at(cs));
    if (d0 == not_a_nibble)
        return 0;
    const unsigned d1 = nibble(t.at(cs + 1));
    if (d1 == not_a_nibble)
        return 0;
    const unsigned d2 = nibble(t.at(cs + 2));
    if (d2 == not_a_nibble)
        return 0;
    std::uint32_t id = d0 << 8 | d1 << 4 | d2;
    const char *p;
    // Standard identifiers are the usual ones: laid out so that their road
    // has no jump, which shows in the shortest texts ("123#R", "123#").
    if (t.at(cs + 3) == '#') [[likely]] {
        p = cs + 4;
    } else {
        for (int i = 3; i < 8; ++i) {
            const unsigned digit = nibble(t.at(cs + i));
            if (digit == not_a_nibble)
                return 0;
            id = id << 4 | digit;
        }
        if (t.at(cs + 8) != '#')
            return 0;
        if (!(id & CAN_ERR_FLAG))
            id |= CAN_EFF_FLAG;
        p = cs + 9;
    }

    // *p is at most the zero, and p[1] is read only once *p is found to be
    // something else.
    if (t.at(p) == 'R' || t.at(p) == 'r') {
        id |= CAN_RTR_FLAG;
        std::memcpy(raw + id_offset, &id, sizeof id);
        const char length = t.at(p + 1);
        if (length >= '0' && length <= '0' + CAN_MAX_DLEN)
            raw[len_offset] = static_cast<unsigned char>(length - '0');
        return CAN_MTU;
    }
    std::memcpy(raw + id_offset, &id, sizeof id);

    if (t.at(p) != '#')
        return read_data<CAN_MAX_DLEN, CAN_MTU>(t, p, raw);
    const unsigned flags = nibble(t.at(p + 1));
    if (flags == not_a_nibble)
        return 0;
    raw[flags_offset] = static_cast<unsigned char>(flags);
    return read_data<CANFD_MAX_DLEN, CANFD_MTU>(t, p + 2, raw);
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
        if (!take_byte(zero_terminated{}, arg + 2 * i, data + i))
            return 1;
    return 0;
}

int parse_canframe(const char *cs, struct canfd_frame *cf)
{
    return parse_text(zero_terminated{}, cs, cf);
}

int parse_canframe_len(const char *cs, size_t len, struct canfd_frame *cf)
{
    return parse_text(of_length{cs + len}, cs, cf);
}

} // extern "C"

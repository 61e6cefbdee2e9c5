// cantext: the long listing, one frame per line in fixed columns.
//
// Columns, with W the identifier's width (3, or 8 for the wide form) and g a
// data group's (3, or 9 with bits):
//
//   0 .. W-1   identifier             W+6      blank
//   W+3 .. +5  "[n]"  (maxdlen 8)     W+7 ..   n groups: separator, digits
//   W+2 .. +5  "[nn]" (any other)     W+10+8g  "ERRORFRAME" or 'chars'
//
// The line is written by direct stores over a blank head: the tail's column
// is fixed, so its blanks are counted rather than formatted.

#include "internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

using cantext::data_offset;
using cantext::frame_bytes;
using cantext::frame_id;
using cantext::len_offset;
using cantext::never_cut_description_size;
using cantext::put_byte;
using cantext::shown_bytes;

namespace {

constexpr int narrow_id_width = 3;
constexpr int wide_id_width = 8;
constexpr int hex_group_width = 3;
constexpr int bits_group_width = 9;
// Up to the first data group in the wide form: always blanked and written.
constexpr int listing_head = wide_id_width + 7;

constexpr char remote_request_text[] = " remote request";
constexpr char error_frame_text[] = "ERRORFRAME";
constexpr char reversed_mark = '`';

// The longest lines: wide form, bits, 8 bytes and the tail; 64 bytes.
constexpr int longest_classic_line = wide_id_width + 10 + 8 * bits_group_width + 10;
constexpr int longest_fd_line = listing_head + CANFD_MAX_DLEN * bits_group_width;
static_assert(longest_classic_line == 100 && longest_fd_line == 591);
static_assert(longest_classic_line + 1 == CANTEXT_LISTING_SIZE &&
                  longest_fd_line + 1 == CANTEXT_LISTING_FD_SIZE &&
                  listing_head + CANFD_MAX_DLEN * hex_group_width + 1 == CANTEXT_LISTING_FD_HEX_SIZE &&
                  listing_head == CANTEXT_LISTING_MIN_SIZE,
              "the sizes the header promises");

// Before the description and between its entries: each on a line of its own.
constexpr char description_lead[] = "\n\t";
constexpr std::size_t description_lead_length = sizeof description_lead - 1;

// Room for the line and, reused after it, the description beneath it.
constexpr std::size_t long_listing_buffer = 675;
static_assert(long_listing_buffer > longest_fd_line);
static_assert(long_listing_buffer - description_lead_length >=
                  never_cut_description_size(description_lead_length),
              "a description with its lead is never cut");

// Each nibble's four binary digits, its bit 3 first.
struct nibble_bits_table {
    char digits[16][4];
};

constexpr nibble_bits_table make_nibble_bits()
{
    nibble_bits_table table{};
    for (int value = 0; value < 16; ++value)
        for (int bit = 0; bit < 4; ++bit)
            table.digits[value][bit] = (value >> (3 - bit)) & 1 ? '1' : '0';
    return table;
}

constexpr nibble_bits_table nibble_bits = make_nibble_bits();
static_assert(sizeof nibble_bits.digits == 64);
static_assert(nibble_bits.digits[0x1][3] == '1' && nibble_bits.digits[0x8][0] == '1' &&
              nibble_bits.digits[0x6][0] == '0' && nibble_bits.digits[0x6][1] == '1');

char *put_bits(char *out, unsigned char byte)
{
    std::memcpy(out, nibble_bits.digits[byte >> 4], 4);
    std::memcpy(out + 4, nibble_bits.digits[byte & 0xF], 4);
    return out + 8;
}

// Writes `digits` upper-case hex digits of value, lowest nibble last.
char *put_hex(char *out, std::uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = hex_asc_upper[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

char *put_blanks(char *out, int count)
{
    std::memset(out, ' ', static_cast<std::size_t>(count));
    return out + count;
}

char shown_char(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
}

// The identifier in the blank head; returns its field's width.
int put_long_id(char *buf, std::uint32_t id, int view)
{
    if (id & CAN_ERR_FLAG) {
        put_hex(buf, id & (CAN_ERR_MASK | CAN_ERR_FLAG), wide_id_width);
        return wide_id_width;
    }
    if (id & CAN_EFF_FLAG) {
        put_hex(buf, id & CAN_EFF_MASK, wide_id_width);
        return wide_id_width;
    }
    if (view & LISTING_ALIGN_STD_ID) {
        put_hex(buf + wide_id_width - narrow_id_width, id & CAN_SFF_MASK, narrow_id_width);
        return wide_id_width;
    }
    put_hex(buf, id & CAN_SFF_MASK, narrow_id_width);
    return narrow_id_width;
}

} // namespace

extern "C" {

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the line, field by field as it reads
void sprint_long_canframe(char *buf, const struct canfd_frame *cf, int view, int maxdlen)
{
    const unsigned char *raw = frame_bytes(cf);
    const std::uint32_t id = frame_id(cf);
    const bool classic = maxdlen == CAN_MAX_DLEN;
    const int n = shown_bytes(raw[len_offset], maxdlen);

    std::memset(buf, ' ', listing_head);
    const int id_width = put_long_id(buf, id, view);

    char *const length = buf + id_width + 2;
    if (classic) {
        length[1] = '[';
        length[2] = static_cast<char>('0' + n);
    } else {
        length[0] = '[';
        length[1] = static_cast<char>('0' + n / 10);
        length[2] = static_cast<char>('0' + n % 10);
    }
    length[3] = ']';
    char *out = buf + id_width + 7;

    if (classic && (id & CAN_RTR_FLAG)) {
        std::memcpy(out, remote_request_text, sizeof remote_request_text);
        return;
    }

    const bool bits = view & LISTING_BITS;
    const bool reversed = view & LISTING_REVERSED;
    const unsigned char *data = raw + data_offset;
    for (int i = 0; i < n; ++i) {
        const unsigned char byte = data[reversed ? n - 1 - i : i];
        *out++ = reversed && i > 0 ? reversed_mark : ' ';
        out = bits ? put_bits(out, byte) : put_byte(out, byte);
    }

    // The tail's column, W+10+8g, is the same whatever n up to 8 is.
    if (n <= CAN_MAX_DLEN) {
        const int group = bits ? bits_group_width : hex_group_width;
        const int blanks = (CAN_MAX_DLEN - n) * group + 3;
        if (id & CAN_ERR_FLAG) {
            out = put_blanks(out, blanks);
            std::memcpy(out, error_frame_text, sizeof error_frame_text - 1);
            out += sizeof error_frame_text - 1;
        } else if (view & LISTING_CHARS) {
            const char quote = reversed ? reversed_mark : '\'';
            out = put_blanks(out, blanks);
            *out++ = quote;
            for (int i = 0; i < n; ++i)
                *out++ = shown_char(data[reversed ? n - 1 - i : i]);
            *out++ = quote;
        }
    }
    *out = '\0';
}

void fprint_long_canframe(FILE *stream, const struct canfd_frame *cf, const char *eol, int view,
                          int maxdlen)
{
    char buf[long_listing_buffer];
    sprint_long_canframe(buf, cf, view, maxdlen);
    fputs(buf, stream);
    if ((view & LISTING_ERROR_TEXT) && (frame_id(cf) & CAN_ERR_FLAG)) {
        // The description goes behind its "\n\t", so that the two are one write;
        // when there is nothing to describe the "\n\t" stands alone.
        std::memcpy(buf, description_lead, sizeof description_lead);
        snprintf_can_error_frame(buf + description_lead_length,
                                 sizeof buf - description_lead_length,
                                 reinterpret_cast<const struct can_frame *>(cf), description_lead);
        fputs(buf, stream);
    }
    if (eol)
        fputs(eol, stream);
}

} // extern "C"

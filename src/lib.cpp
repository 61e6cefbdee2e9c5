// cantext: CAN frames as text. See include/echoprobe/lib.h for the contracts.

#include "echoprobe/lib.h"

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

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

// How many data bytes a printer shows: the length byte, at most maxdlen, and
// never more than the record's 64 or fewer than none, whatever maxdlen is.
int shown_bytes(int len, int maxdlen)
{
    const int limit = maxdlen < 0 ? 0 : maxdlen > CANFD_MAX_DLEN ? CANFD_MAX_DLEN : maxdlen;
    return len < limit ? len : limit;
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

// ---------------------------------------------------------------------------
// Compact text parser
//
// The text is measured once and then read forwards. Every read stays at or
// before the terminating zero: the identifier's "#" is looked for only within
// the measured length, and after it a position moves past a character only
// once that character has been found to be something other than the zero. The
// record is written through its bytes, as the printer reads it.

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

unsigned char *frame_bytes(struct canfd_frame *cf)
{
    return reinterpret_cast<unsigned char *>(cf);
}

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

int parse_canframe(const char *cs, struct canfd_frame *cf)
{
    const std::size_t n = std::strlen(cs);
    unsigned char *raw = frame_bytes(cf);
    std::memset(raw, 0, CANFD_MTU);
    if (n < 4)
        return 0;

    // The identifier's width is told by where its "#" stands.
    std::uint32_t id;
    const char *p;
    if (cs[3] == '#') {
        if (!read_id(cs, 3, &id))
            return 0;
        p = cs + 4;
    } else if (n >= 9 && cs[8] == '#') {
        if (!read_id(cs, 8, &id))
            return 0;
        if (!(id & CAN_ERR_FLAG))
            id |= CAN_EFF_FLAG;
        p = cs + 9;
    } else {
        return 0;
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

    const char *const end = cs + n;
    unsigned char *data = raw + data_offset;
    int count = 0;
    for (;;) {
        if (*p == '.')
            ++p;
        if (p == end)
            break;
        if (!store_byte(data + count, p))
            return 0;
        p += 2;
        if (++count == limit)
            break;
    }
    raw[len_offset] = static_cast<unsigned char>(count);
    return mtu;
}

} // extern "C"

// ---------------------------------------------------------------------------
// Error frame description
//
// The error classes are bits of the identifier and their details sit in the
// data bytes, as <linux/can/error.h> lays them out. The text is put together
// piece by piece and cut the way snprintf cuts: a running length counts every
// character of the pieces so far, stored or not, and each piece gets the room
// left at that length, one byte of it for its zero. So a cut description is
// always a prefix of the whole one, and nothing lands at or past the end.

namespace {

// By class bit: CAN_ERR_TX_TIMEOUT (bit 0) to CAN_ERR_RESTARTED (bit 8).
constexpr const char *const error_classes[] = {
    "tx-timeout",
    "lost-arbitration",
    "controller-problem",
    "protocol-violation",
    "transceiver-status",
    "no-acknowledgement-on-tx",
    "bus-off",
    "bus-error",
    "restarted-after-bus-off",
};

// By bit of data byte 1, CAN_ERR_CRTL_*; bit 7 has no name.
constexpr const char *const controller_problems[] = {
    "rx-overflow",      "tx-overflow",      "rx-error-warning",     "tx-error-warning",
    "rx-error-passive", "tx-error-passive", "back-to-error-active",
};

// By bit of data byte 2, CAN_ERR_PROT_*.
constexpr const char *const protocol_violation_types[] = {
    "single-bit-error",       "frame-format-error", "bit-stuffing-error", "tx-dominant-bit-error",
    "tx-recessive-bit-error", "bus-overload",       "active-error",       "error-on-tx",
};

// By the code in data byte 3, CAN_ERR_PROT_LOC_*. Code 0 is never written.
constexpr const char *const protocol_violation_locations[] = {
    "unspecified",       "unspecified",        "id.28-to-id.21",         "start-of-frame",
    "bit-srtr",          "bit-ide",            "id.20-to-id.18",         "id.17-to-id.13",
    "crc-sequence",      "reserved-bit-0",     "data-field",             "data-length-code",
    "bit-rtr",           "reserved-bit-1",     "id.4-to-id.0",           "id.12-to-id.5",
    "unspecified",       "active-error-flag",  "intermission",           "tolerate-dominant-bits",
    "unspecified",       "unspecified",        "passive-error-flag",     "error-delimiter",
    "crc-delimiter",     "acknowledge-slot",   "end-of-frame",           "acknowledge-delimiter",
    "overload-flag",     "unspecified",        "unspecified",            "unspecified",
};

static_assert(std::size(error_classes) == 9 && std::size(controller_problems) == 7);
static_assert(std::size(protocol_violation_types) == 8);
static_assert(std::size(protocol_violation_locations) == 32);

// The longest description is 465 characters and nine separators (every class
// with its longest detail, and the counters at 255); one byte more holds its zero.
constexpr std::size_t never_cut_description_size(std::size_t sep_length)
{
    return 466 + 9 * sep_length;
}

// The error counters' class bit comes right after the named ones and adds no
// entry of its own; a class with any higher bit is no class the kernel sends.
static_assert(CAN_ERR_CNT == 1u << std::size(error_classes));
constexpr std::uint32_t known_error_classes = (CAN_ERR_CNT << 1) - 1;

template <std::size_t N>
constexpr bool names(const char *const (&table)[N], unsigned index, std::string_view name)
{
    return index < N && table[index] == name;
}

constexpr unsigned bit(unsigned mask)
{
    return static_cast<unsigned>(std::countr_zero(mask));
}

static_assert(names(error_classes, bit(CAN_ERR_TX_TIMEOUT), "tx-timeout") &&
              names(error_classes, bit(CAN_ERR_LOSTARB), "lost-arbitration") &&
              names(error_classes, bit(CAN_ERR_CRTL), "controller-problem") &&
              names(error_classes, bit(CAN_ERR_PROT), "protocol-violation") &&
              names(error_classes, bit(CAN_ERR_TRX), "transceiver-status") &&
              names(error_classes, bit(CAN_ERR_ACK), "no-acknowledgement-on-tx") &&
              names(error_classes, bit(CAN_ERR_BUSOFF), "bus-off") &&
              names(error_classes, bit(CAN_ERR_BUSERROR), "bus-error") &&
              names(error_classes, bit(CAN_ERR_RESTARTED), "restarted-after-bus-off"));
static_assert(names(controller_problems, bit(CAN_ERR_CRTL_RX_OVERFLOW), "rx-overflow") &&
              names(controller_problems, bit(CAN_ERR_CRTL_TX_OVERFLOW), "tx-overflow") &&
              names(controller_problems, bit(CAN_ERR_CRTL_RX_WARNING), "rx-error-warning") &&
              names(controller_problems, bit(CAN_ERR_CRTL_TX_WARNING), "tx-error-warning") &&
              names(controller_problems, bit(CAN_ERR_CRTL_RX_PASSIVE), "rx-error-passive") &&
              names(controller_problems, bit(CAN_ERR_CRTL_TX_PASSIVE), "tx-error-passive") &&
              names(controller_problems, bit(CAN_ERR_CRTL_ACTIVE), "back-to-error-active"));
static_assert(names(protocol_violation_types, bit(CAN_ERR_PROT_BIT), "single-bit-error") &&
              names(protocol_violation_types, bit(CAN_ERR_PROT_FORM), "frame-format-error") &&
              names(protocol_violation_types, bit(CAN_ERR_PROT_STUFF), "bit-stuffing-error") &&
              names(protocol_violation_types, bit(CAN_ERR_PROT_BIT0), "tx-dominant-bit-error") &&
              names(protocol_violation_types, bit(CAN_ERR_PROT_BIT1), "tx-recessive-bit-error") &&
              names(protocol_violation_types, bit(CAN_ERR_PROT_OVERLOAD), "bus-overload") &&
              names(protocol_violation_types, bit(CAN_ERR_PROT_ACTIVE), "active-error") &&
              names(protocol_violation_types, bit(CAN_ERR_PROT_TX), "error-on-tx"));
static_assert(names(protocol_violation_locations, CAN_ERR_PROT_LOC_SOF, "start-of-frame") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_ID28_21, "id.28-to-id.21") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_ID20_18, "id.20-to-id.18") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_SRTR, "bit-srtr") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_IDE, "bit-ide") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_ID17_13, "id.17-to-id.13") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_ID12_05, "id.12-to-id.5") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_ID04_00, "id.4-to-id.0") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_RTR, "bit-rtr") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_RES1, "reserved-bit-1") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_RES0, "reserved-bit-0") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_DLC, "data-length-code") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_DATA, "data-field") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_CRC_SEQ, "crc-sequence") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_CRC_DEL, "crc-delimiter") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_ACK, "acknowledge-slot") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_ACK_DEL, "acknowledge-delimiter") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_EOF, "end-of-frame") &&
              names(protocol_violation_locations, CAN_ERR_PROT_LOC_INTERM, "intermission"));

// A description being put together in buf[0 .. size - 1]; `used` is the
// running length.
struct text_cursor {
    char *buf;
    std::size_t size;
    std::size_t used;
};

// Room for the next piece, its zero byte included.
std::size_t room_left(const text_cursor &out)
{
    return out.used < out.size ? out.size - out.used : 0;
}

// Where the next piece goes; null without room, so that a null buffer of size
// 0 is never offset.
char *next_piece(const text_cursor &out)
{
    return room_left(out) > 0 ? out.buf + out.used : nullptr;
}

// Names and separators are copied as they are: never as a format.
void append_text(text_cursor &out, const char *text)
{
    const std::size_t length = std::strlen(text);
    if (const std::size_t room = room_left(out)) {
        const std::size_t stored = length < room ? length : room - 1;
        std::memcpy(out.buf + out.used, text, stored);
        out.buf[out.used + stored] = '\0';
    }
    out.used += length;
}

// Numbers, by one of the fixed formats below; vsnprintf cuts by the same rule.
[[gnu::format(printf, 2, 3)]] void append_numbers(text_cursor &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(next_piece(out), room_left(out), format, args);
    va_end(args);
    if (length > 0)
        out.used += static_cast<std::size_t>(length);
}

// Writes the names of the bits set in data, bit 0 first and joined by ",", over
// the first arr_len entries of arr, into buf of len bytes by the rule above.
// Returns the length of the whole list, whether or not it fitted; 0, and
// nothing written, when data is 0, len is 0 or arr_len is not positive.
int snprintf_error_data(char *buf, std::size_t len, std::uint8_t data, const char *const arr[],
                        int arr_len)
{
    if (data == 0 || len == 0 || arr_len <= 0)
        return 0;
    // A byte has no bits past its eighth, whatever the table holds.
    const int entries = arr_len < 8 ? arr_len : 8;
    text_cursor out{buf, len, 0};
    bool listed = false;
    for (int i = 0; i < entries; ++i) {
        if (!(data & (1u << i)))
            continue;
        if (listed)
            append_text(out, ",");
        append_text(out, arr[i]);
        listed = true;
    }
    return static_cast<int>(out.used);
}

template <std::size_t N>
void append_bit_list(text_cursor &out, std::uint8_t data, const char *const (&table)[N])
{
    const int length = snprintf_error_data(next_piece(out), room_left(out), data, table, int{N});
    out.used += static_cast<std::size_t>(length);
}

void append_detail(text_cursor &out, std::uint32_t class_bit, const unsigned char *data)
{
    switch (class_bit) {
    case CAN_ERR_LOSTARB:
        append_numbers(out, "{at bit %d}", data[0]);
        break;
    case CAN_ERR_CRTL:
        append_text(out, "{");
        append_bit_list(out, data[1], controller_problems);
        append_text(out, "}");
        break;
    case CAN_ERR_PROT:
        append_text(out, "{{");
        append_bit_list(out, data[2], protocol_violation_types);
        append_text(out, "}{");
        if (data[3] > CAN_ERR_PROT_LOC_UNSPEC && data[3] < std::size(protocol_violation_locations))
            append_text(out, protocol_violation_locations[data[3]]);
        append_text(out, "}}");
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

void snprintf_can_error_frame(char *buf, size_t len, const struct can_frame *cf, const char *sep)
{
    // Read through the bytes: the record may be the head of a canfd_frame.
    const auto *frame = reinterpret_cast<const struct canfd_frame *>(cf);
    const std::uint32_t id = frame_id(frame);
    if (!(id & CAN_ERR_FLAG))
        return;

    const std::uint32_t error_class = id & CAN_ERR_MASK;
    if (error_class & ~known_error_classes) {
        std::fprintf(stderr, "Error class %#x is invalid\n", error_class);
        return;
    }

    if (!sep)
        sep = ",";
    const unsigned char *data = frame_bytes(frame) + data_offset;
    text_cursor out{buf, len, 0};
    bool described = false;
    for (unsigned i = 0; i < std::size(error_classes); ++i) {
        const std::uint32_t class_bit = 1u << i;
        if (!(error_class & class_bit))
            continue;
        if (described)
            append_text(out, sep);
        append_text(out, error_classes[i]);
        described = true;
        if (room_left(out) > 0) // else nothing of the detail would be stored
            append_detail(out, class_bit, data);
    }

    // The counters follow a separator even when no class entry stands before it.
    if (data[6] != 0 || data[7] != 0) {
        append_text(out, sep);
        append_numbers(out, "error-counter-tx-rx{{%d}{%d}}", data[6], data[7]);
    }
}

} // extern "C"

// ---------------------------------------------------------------------------
// Long listing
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

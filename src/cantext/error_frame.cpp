// cantext: SocketCAN error frames described in words.
//
// The error classes are bits of the identifier and their details sit in the
// data bytes, as <linux/can/error.h> lays them out. The text is put together
// piece by piece and cut the way snprintf cuts: a running length counts every
// character of the pieces so far, stored or not, and each piece gets the room
// left at that length, one byte of it for its zero. So a cut description is
// always a prefix of the whole one, and nothing lands at or past the end.


#include "internal.h"

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

using cantext::data_offset;
using cantext::frame_bytes;
using cantext::frame_id;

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

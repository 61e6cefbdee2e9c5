// Bit times of a classic CAN frame: closed formulas for the plain and the
// worst-case count; for the exact count the frame's stuffed region is laid
// out in bytes, so that both the CRC-15 and the stuff count go a byte at a
// time through constant tables.

#include "echoprobe/bitmeter.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint16_t CRC15_POLY = 0x4599;
constexpr uint16_t CRC15_MASK = 0x7FFF;

// Fields behind the CRC sequence: CRC delimiter, ACK slot, ACK delimiter,
// end of frame (7) and intermission (3).
constexpr uint32_t TAIL_BITS = 13;

// One bit into the CRC-15 register, most significant bit of the message
// first.
constexpr uint16_t crc15_bit(uint16_t reg, unsigned bit)
{
    const unsigned feedback = (bit ^ (reg >> 14)) & 1u;
    reg = static_cast<uint16_t>((reg << 1) & CRC15_MASK);
    return feedback ? static_cast<uint16_t>(reg ^ CRC15_POLY) : reg;
}

struct crc15_table {
    uint16_t entry[256];
};

// Entry i: the register after the eight bits of i went into a cleared one.
constexpr crc15_table make_crc_table()
{
    crc15_table table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t reg = 0;
        for (int bit = 7; bit >= 0; --bit)
            reg = crc15_bit(reg, (i >> bit) & 1u);
        table.entry[i] = reg;
    }
    return table;
}

constexpr crc15_table crc_table = make_crc_table();

static_assert(crc_table.entry[0] == 0x0000);
static_assert(crc_table.entry[1] == 0x4599);
static_assert(crc_table.entry[2] == 0x4EAB);
static_assert(crc_table.entry[128] == 0x2213);
static_assert(crc_table.entry[255] == 0x0095);

// Eight bits at once; the same register as eight crc15_bit() steps.
constexpr uint16_t crc15_byte(uint16_t reg, uint8_t byte)
{
    return static_cast<uint16_t>(((reg << 8) ^ crc_table.entry[((reg >> 7) ^ byte) & 0xFF]) &
                                 CRC15_MASK);
}

static_assert(crc15_byte(0x1234, 0xA5) == [] {
    uint16_t reg = 0x1234;
    for (int bit = 7; bit >= 0; --bit)
        reg = crc15_bit(reg, (0xA5 >> bit) & 1u);
    return reg;
}());

// ---------------------------------------------------------------------------
// Stuff bits, a byte at a time
//
// Between two bits of the stuffed region the stuffing rule needs to know only
// the value of the last bit and how many equal bits end with it, 1 to 4: the
// fifth is followed by a stuff bit of the other value, which starts a run of
// its own value. Those 8 states and a byte give the state after the byte and
// the stuff bits inserted within it.
//
//   state   0  1  2  3  4  5  6  7
//   last    0  0  0  0  1  1  1  1
//   run     1  2  3  4  1  2  3  4
//
//   entry   bits 0 to 2: the state after the byte
//           bits 3 to 4: the stuff bits inserted, 0 to 2 (a run of five
//           completes at most twice in eight bits)

constexpr unsigned STUFF_STATES = 8;
constexpr unsigned STATE_BITS = 3;
constexpr uint8_t STATE_MASK = (1u << STATE_BITS) - 1;

constexpr unsigned stuff_state(unsigned last, unsigned run)
{
    return last << 2 | (run - 1);
}

struct stuff_table {
    uint8_t entry[STUFF_STATES][256];
};

constexpr stuff_table make_stuff_table()
{
    stuff_table table{};
    for (unsigned state = 0; state < STUFF_STATES; ++state)
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned last = state >> 2;
            unsigned run = (state & 3u) + 1;
            unsigned stuff_bits = 0;
            for (int bit = 7; bit >= 0; --bit) {
                const unsigned value = (byte >> bit) & 1u;
                run = value == last ? run + 1 : 1;
                last = value;
                if (run == 5) {
                    ++stuff_bits;
                    last ^= 1u;
                    run = 1;
                }
            }
            table.entry[state][byte] =
                static_cast<uint8_t>(stuff_bits << STATE_BITS | stuff_state(last, run));
        }
    return table;
}

constexpr stuff_table stuff_steps = make_stuff_table();

constexpr uint8_t stuff_step(unsigned next, unsigned stuff_bits)
{
    return static_cast<uint8_t>(stuff_bits << STATE_BITS | next);
}

static_assert(sizeof stuff_steps.entry == 2048);
// Alternating bits never stuff and leave a run of 1, even after a run of 4.
static_assert(stuff_steps.entry[stuff_state(0, 1)][0x55] == stuff_step(stuff_state(1, 1), 0));
static_assert(stuff_steps.entry[stuff_state(0, 4)][0xAA] == stuff_step(stuff_state(0, 1), 0));
// Runs, with "|x" for a stuff bit x. Last 0, run 1 + 00000000: 0000|1 0000.
static_assert(stuff_steps.entry[stuff_state(0, 1)][0x00] == stuff_step(stuff_state(0, 4), 1));
// Last 0, run 4 + 00000000: 0|1 0000|1 00.
static_assert(stuff_steps.entry[stuff_state(0, 4)][0x00] == stuff_step(stuff_state(0, 2), 2));
// Last 1, run 4 + 11111111: 1|0 1111|0 11.
static_assert(stuff_steps.entry[stuff_state(1, 4)][0xFF] == stuff_step(stuff_state(1, 2), 2));
// A stuff bit counts toward the next run. Last 0, run 4 + 01111000:
// 0|1 1111|0 000.
static_assert(stuff_steps.entry[stuff_state(0, 4)][0x78] == stuff_step(stuff_state(0, 4), 2));
static_assert([] {
    for (const auto &row : stuff_steps.entry)
        for (const uint8_t step : row)
            if ((step >> STATE_BITS) > 2)
                return false;
    return true;
}());

// ---------------------------------------------------------------------------
// The exact count
//
// The stuffed region in bytes, bit position p being bit 7 - p % 8 of byte
// p / 8, laid out so that the data start at a byte boundary:
//
//   standard  byte 0      5 lead-in bits, start of frame, identifier bits 10, 9
//             bytes 1, 2  identifier bits 8 to 0, RTR, IDE 0, r0 0, DLC
//   extended  byte 0      1 lead-in bit, start of frame, identifier bits 28 to 23
//             bytes 1..4  identifier bits 22 to 18, SRR 1, IDE 1, bits 17 to 0,
//                         RTR, r1 0, r0 0, DLC
//   both      the data bytes, then the 15 CRC bits and 1 pad bit
//
// The lead-in bits are 0 for the CRC, whose register starts at 0 and so stays
// 0 over them: the CRC runs a byte at a time from byte 0. For the stuff count
// they alternate into the start of frame, a 0 (10101 and 1), so they insert
// nothing and the start of frame begins a run. The pad bit is the last CRC bit
// inverted, so no run completes on it: a run whose fifth bit is the last CRC
// bit is followed by a stuff bit, a run that would reach past it is not.

constexpr unsigned MAX_HEADER_BYTES = 5;
constexpr unsigned CRC_BYTES = 2;
constexpr unsigned BUF_BYTES = MAX_HEADER_BYTES + CAN_MAX_DLEN + CRC_BYTES;

constexpr uint8_t STANDARD_LEAD_IN = 0xA8; // positions 0 to 4: 10101
constexpr uint8_t EXTENDED_LEAD_IN = 0x80; // position 0: 1

// From the state before the lead-in's first bit, a 1, through the pad bit.
constexpr uint32_t count_stuff_bits(const uint8_t *buf, unsigned bytes, uint8_t lead_in)
{
    uint8_t step = stuff_steps.entry[stuff_state(0, 1)][buf[0] | lead_in];
    uint32_t stuff_bits = step >> STATE_BITS;
    for (unsigned i = 1; i < bytes; ++i) {
        step = stuff_steps.entry[step & STATE_MASK][buf[i]];
        stuff_bits += step >> STATE_BITS;
    }
    return stuff_bits;
}

// A remote request has no data field; its DLC field still carries len.
constexpr uint32_t exact_count(uint32_t id, unsigned len, bool rtr, const uint8_t *data)
{
    uint8_t buf[BUF_BYTES] = {};
    const unsigned rtr_bit = rtr ? 1u : 0u;
    const unsigned dlc = len & 0x0Fu;
    unsigned start_of_frame; // its bit position
    unsigned header_bytes;
    uint8_t lead_in;

    if (id & CAN_EFF_FLAG) {
        start_of_frame = 1;
        header_bytes = 5;
        lead_in = EXTENDED_LEAD_IN;
        buf[0] = static_cast<uint8_t>((id >> 23) & 0x3F);
        buf[1] = static_cast<uint8_t>(((id >> 18) & 0x1F) << 3 | 0x06 | ((id >> 17) & 1u));
        buf[2] = static_cast<uint8_t>(id >> 9);
        buf[3] = static_cast<uint8_t>(id >> 1);
        buf[4] = static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc);
    } else {
        start_of_frame = 5;
        header_bytes = 3;
        lead_in = STANDARD_LEAD_IN;
        buf[0] = static_cast<uint8_t>((id >> 9) & 0x03);
        buf[1] = static_cast<uint8_t>(id >> 1);
        buf[2] = static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc);
    }

    const unsigned crc_at = header_bytes + (rtr ? 0 : len);
    for (unsigned i = header_bytes; i < crc_at; ++i)
        buf[i] = data[i - header_bytes];

    uint16_t crc = 0;
    for (unsigned i = 0; i < crc_at; ++i)
        crc = crc15_byte(crc, buf[i]);
    buf[crc_at] = static_cast<uint8_t>(crc >> 7);
    buf[crc_at + 1] = static_cast<uint8_t>(crc << 1 | ((crc & 1u) ^ 1u));

    const uint32_t through_data = 8 * crc_at - start_of_frame;
    return through_data + count_stuff_bits(buf, crc_at + CRC_BYTES, lead_in) + 15 + TAIL_BITS;
}

} // namespace

extern "C" uint32_t can_frame_length(const struct canfd_frame *frame, enum bitlen_mode mode,
                                     int mtu)
{
    if (mtu != static_cast<int>(CAN_MTU))
        return 0;
    const unsigned selected = static_cast<unsigned>(mode);
    if (selected > BITLEN_ACTUAL)
        return 0;

    // Read as bytes: frame may point to a struct can_frame, of which
    // only the first 16 bytes exist.
    const auto *record = reinterpret_cast<const uint8_t *>(frame);
    uint32_t id;
    std::memcpy(&id, record + offsetof(struct canfd_frame, can_id), sizeof id);
    const unsigned len = record[offsetof(struct canfd_frame, len)];
    const bool extended = id & CAN_EFF_FLAG;
    const bool rtr = id & CAN_RTR_FLAG;
    const uint32_t data_bytes = rtr ? 0 : len;

    switch (selected) {
    case BITLEN_UNSTUFFED:
        return (extended ? 67 : 47) + 8 * data_bytes;
    case BITLEN_WORST:
        return (extended ? 80 : 55) + 10 * data_bytes;
    default:
        // The buffer has room for the classic data field only, and the
        // DLC field for four bits.
        if (rtr ? len > 15 : len > CAN_MAX_DLEN)
            return 0;
        return exact_count(id, len, rtr, record + offsetof(struct canfd_frame, data));
    }
}

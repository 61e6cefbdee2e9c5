// Bit times of a classic CAN frame: closed formulas for the plain and the
// worst-case count; for the exact count the frame's stuffed region is laid
// out in bytes, so that both the CRC-15 and the stuff count go a byte at a
// time through constant tables.

#include "echoprobe/bitmeter.h"
#include "stuffing.h"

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

// Eight bits at once: in bits 0 to 14 the same register as eight crc15_bit()
// steps. The bits above are left as they fall, to be cut off once at the
// end: no step moves them down into bits 0 to 14.
constexpr uint32_t crc15_byte(uint32_t reg, uint8_t byte)
{
    return (reg << 8) ^ crc_table.entry[((reg >> 7) ^ byte) & 0xFF];
}

static_assert((crc15_byte(0x1234, 0xA5) & CRC15_MASK) == [] {
    uint16_t reg = 0x1234;
    for (int bit = 7; bit >= 0; --bit)
        reg = crc15_bit(reg, (0xA5 >> bit) & 1u);
    return reg;
}());
static_assert((crc15_byte(0xFFFF8000u | 0x1234, 0xA5) & CRC15_MASK) ==
              (crc15_byte(0x1234, 0xA5) & CRC15_MASK));

using bitmeter_stuffing::STATE_BITS;
using bitmeter_stuffing::STATE_MASK;
using bitmeter_stuffing::stuff_state;
using bitmeter_stuffing::stuff_steps;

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

constexpr uint8_t STANDARD_LEAD_IN = 0xA8; // positions 0 to 4: 10101
constexpr uint8_t EXTENDED_LEAD_IN = 0x80; // position 0: 1

// The CRC register and the stuff state, advanced over the region's bytes
// side by side: two independent chains of table lookups.
struct region_scan {
    uint32_t crc; // bits 0 to 14, see crc15_byte()
    uint8_t last_entry; // of the stuff table
    uint32_t stuff_bits;

    // Byte 0: the lead-in bits are 0 for the CRC and lead_in for the stuff
    // count, which starts at last 0, run 1, so that the lead-in's first
    // bit, a 1, begins a run.
    static constexpr region_scan first(uint8_t byte, uint8_t lead_in)
    {
        const uint8_t step = stuff_steps.entry[byte | lead_in][stuff_state(0, 1)];
        return {crc15_byte(0, byte), step, static_cast<uint32_t>(step >> STATE_BITS)};
    }

    constexpr void stuff(uint8_t byte)
    {
        last_entry = stuff_steps.entry[byte][last_entry & STATE_MASK];
        stuff_bits += static_cast<uint32_t>(last_entry >> STATE_BITS);
    }

    constexpr void feed(uint8_t byte)
    {
        crc = crc15_byte(crc, byte);
        stuff(byte);
    }

    // The 15 CRC bits and the pad bit, after the last data byte.
    constexpr void finish()
    {
        crc &= CRC15_MASK;
        const auto last_bit = crc & 1u;
        stuff(static_cast<uint8_t>(crc >> 7));
        stuff(static_cast<uint8_t>(crc << 1 | (last_bit ^ 1u)));
    }
};

// A remote request has no data field; its DLC field still carries len.
constexpr uint32_t exact_count(uint32_t id, unsigned len, bool rtr, const uint8_t *data)
{
    uint8_t header[MAX_HEADER_BYTES] = {};
    const unsigned rtr_bit = rtr ? 1u : 0u;
    const unsigned dlc = len & 0x0Fu;
    unsigned start_of_frame; // its bit position
    unsigned header_bytes;
    uint8_t lead_in;

    if (id & CAN_EFF_FLAG) {
        start_of_frame = 1;
        header_bytes = 5;
        lead_in = EXTENDED_LEAD_IN;
        header[0] = static_cast<uint8_t>((id >> 23) & 0x3F);
        header[1] = static_cast<uint8_t>(((id >> 18) & 0x1F) << 3 | 0x06 | ((id >> 17) & 1u));
        header[2] = static_cast<uint8_t>(id >> 9);
        header[3] = static_cast<uint8_t>(id >> 1);
        header[4] = static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc);
    } else {
        start_of_frame = 5;
        header_bytes = 3;
        lead_in = STANDARD_LEAD_IN;
        header[0] = static_cast<uint8_t>((id >> 9) & 0x03);
        header[1] = static_cast<uint8_t>(id >> 1);
        header[2] = static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc);
    }

    region_scan scan = region_scan::first(header[0], lead_in);
    for (unsigned i = 1; i < header_bytes; ++i)
        scan.feed(header[i]);
    const unsigned data_bytes = rtr ? 0 : len;
    for (unsigned i = 0; i < data_bytes; ++i)
        scan.feed(data[i]);
    scan.finish();

    const uint32_t through_data = 8 * (header_bytes + data_bytes) - start_of_frame;
    return through_data + scan.stuff_bits + 15 + TAIL_BITS;
}

constexpr uint8_t counting[] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint8_t eight_zeros[8] = {};
constexpr uint8_t byte_08[] = {0x08};
constexpr uint8_t byte_0c[] = {0x0C};

static_assert(exact_count(0x123, 0, false, nullptr) == 48);
static_assert(exact_count(0x123, 8, false, counting) == 119);
static_assert(exact_count(0x80000000, 8, false, eight_zeros) == 150);
// A remote request reads no data byte (a null pointer would not compile).
static_assert(exact_count(0xD2345678, 8, true, nullptr) == 67);
// 123#08 ends its CRC in 00000: the run's fifth bit is the last CRC bit, and
// the stuff bit behind it counts.
static_assert(exact_count(0x123, 1, false, byte_08) == 58);
// 123#0C ends its CRC in a run of four 1 bits, which the pad bit must not
// complete.
static_assert(exact_count(0x123, 1, false, byte_0c) == 56);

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
        // A classic record holds 8 data bytes, and the DLC field four
        // bits: nothing past them is read.
        if (rtr ? len > 15 : len > CAN_MAX_DLEN)
            return 0;
        return exact_count(id, len, rtr, record + offsetof(struct canfd_frame, data));
    }
}

// Bit times of a classic CAN frame: closed formulas for the plain and the
// worst-case count; for the exact count the frame's stuffed region is laid
// out in bytes. The stuff count goes a byte at a time through a constant
// table, a chain of dependent lookups of one load a step; the CRC-15 is the
// exclusive or of one independent table entry per byte, known before that
// chain reaches the CRC.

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

// The register starts at 0 and there is no final inversion, so the CRC is
// linear in the message bits and leading 0 bits leave it 0: the CRC of a
// message is the exclusive or, over its bytes, of the CRC of each byte
// followed by as many 0 bytes as follow it in the message. No entry depends
// on another, so a frame's lookups all run at once, and the CRC is known
// long before the stuff count (a chain of dependent lookups) reaches it.
//
// Row `after` (entries CRC_ROW * after on, CRC_ROW = 256), entry b: the CRC
// of byte b followed by `after` 0 bytes. 13 rows hold the longest message,
// 5 header bytes and 8 data bytes: 6656 bytes. One flat array, so that a
// frame's lookups all lie at fixed distances from one pointer into it.
constexpr unsigned CRC_MESSAGE_BYTES = 13;
constexpr size_t CRC_ROW = 256;

struct crc15_position_table {
    uint16_t entry[CRC_MESSAGE_BYTES * CRC_ROW];

    constexpr uint16_t at(unsigned after, uint8_t byte) const { return entry[CRC_ROW * after + byte]; }
};

constexpr crc15_position_table make_crc_position_table()
{
    crc15_position_table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint32_t reg = crc15_byte(0, static_cast<uint8_t>(byte));
        for (unsigned after = 0; after < CRC_MESSAGE_BYTES; ++after) {
            table.entry[CRC_ROW * after + byte] = static_cast<uint16_t>(reg & CRC15_MASK);
            reg = crc15_byte(reg, 0);
        }
    }
    return table;
}

constexpr crc15_position_table crc_positions = make_crc_position_table();

static_assert(sizeof crc_positions.entry == 6656);
// Row 0 is the byte table.
static_assert([] {
    for (unsigned byte = 0; byte < 256; ++byte)
        if (crc_positions.at(0, static_cast<uint8_t>(byte)) != crc_table.entry[byte])
            return false;
    return true;
}());

// The CRC of a message, a byte at a time through the byte table, against
// the exclusive or of its bytes' position entries.
template <unsigned N> constexpr bool positions_match_chain(const uint8_t (&message)[N])
{
    uint32_t chain = 0;
    uint16_t sum = 0;
    for (unsigned i = 0; i < N; ++i) {
        chain = crc15_byte(chain, message[i]);
        sum ^= crc_positions.at(N - 1 - i, message[i]);
    }
    return (chain & CRC15_MASK) == sum;
}

constexpr uint8_t longest_message[CRC_MESSAGE_BYTES] = {0x3F, 0xA7, 0x12, 0xFE, 0x81, 0x00, 0xFF,
                                                        0x55, 0xAA, 0x01, 0x80, 0xC3, 0x5A};
constexpr uint8_t two_bytes[] = {0x12, 0x34};
static_assert(positions_match_chain(longest_message));
static_assert(positions_match_chain(two_bytes));
// A byte followed by zeros, bit by bit.
static_assert(crc_positions.at(2, 0xA5) == [] {
    uint16_t reg = 0;
    for (int bit = 23; bit >= 0; --bit)
        reg = crc15_bit(reg, (0xA50000u >> bit) & 1u);
    return reg;
}());
// Linear in the byte: each entry is the exclusive or of the entries of its
// set bits.
static_assert([] {
    for (unsigned after = 0; after < CRC_MESSAGE_BYTES; ++after)
        for (unsigned byte = 0; byte < 256; ++byte) {
            uint16_t sum = 0;
            for (unsigned bit = 0; bit < 8; ++bit)
                if (byte >> bit & 1u)
                    sum ^= crc_positions.at(after, static_cast<uint8_t>(1u << bit));
            if (crc_positions.at(after, static_cast<uint8_t>(byte)) != sum)
                return false;
        }
    return true;
}());

using bitmeter_stuffing::CHAIN_STUFF_BITS;
using bitmeter_stuffing::STUFF_STATES;
using bitmeter_stuffing::stuff_chain;
using bitmeter_stuffing::stuff_chain_step;
using bitmeter_stuffing::stuff_state;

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
// 0 over them: the CRC's message starts at byte 0. For the stuff count
// they alternate into the start of frame, a 0 (10101 and 1), so they insert
// nothing and the start of frame begins a run. The pad bit is the last CRC bit
// inverted, so no run completes on it: a run whose fifth bit is the last CRC
// bit is followed by a stuff bit, a run that would reach past it is not.

constexpr uint8_t STANDARD_LEAD_IN = 0xA8; // positions 0 to 4: 10101
constexpr uint8_t EXTENDED_LEAD_IN = 0x80; // position 0: 1

// The CRC and the stuff state over the region's bytes. Only the stuff state
// is a chain, each step a table lookup that needs the step before; each
// byte's CRC entry is looked up on its own, and their exclusive or is ready
// by the time the stuff chain reaches the CRC bits.
struct region_scan {
    uint32_t crc; // the exclusive or of the position entries so far
    uint32_t state; // the stuff state before the next byte
    uint32_t stuff_bits;

    // Byte 0: the lead-in bits are 0 for the CRC and lead_in for the stuff
    // count, which starts at last 0, run 1 (state 0), so that the lead-in's
    // first bit, a 1, begins a run. row: the byte's row of crc_positions.
    static constexpr region_scan first(uint8_t byte, uint8_t lead_in, const uint16_t *row)
    {
        static_assert(stuff_state(0, 1) == 0);
        const unsigned at = byte | lead_in;
        const uint8_t *const steps = stuff_chain.entry + size_t{STUFF_STATES} * at;
        return {row[byte], steps[0], steps[CHAIN_STUFF_BITS]};
    }

    constexpr void stuff(uint8_t byte) { stuff_chain_step(state, stuff_bits, byte); }

    constexpr void feed(uint8_t byte, const uint16_t *row)
    {
        crc ^= row[byte];
        stuff(byte);
    }

    // The 15 CRC bits and the pad bit, after the last data byte.
    constexpr void finish()
    {
        const auto last_bit = crc & 1u;
        stuff(static_cast<uint8_t>(crc >> 7));
        stuff(static_cast<uint8_t>(crc << 1 | (last_bit ^ 1u)));
    }
};

// The header's bytes, their number fixed at compile time, so that they stay
// in registers and their rows lie at fixed distances from data_end.
template <unsigned HEADER_BYTES>
constexpr region_scan scan_header(const uint8_t (&header)[HEADER_BYTES], uint8_t lead_in,
                                  const uint16_t *data_end)
{
    region_scan scan = region_scan::first(header[0], lead_in, data_end + CRC_ROW * (HEADER_BYTES - 1));
    for (unsigned i = 1; i < HEADER_BYTES; ++i)
        scan.feed(header[i], data_end + CRC_ROW * (HEADER_BYTES - 1 - i));
    return scan;
}

// A remote request has no data field; its DLC field still carries len.
constexpr uint32_t exact_count(uint32_t id, unsigned len, bool rtr, const uint8_t *data)
{
    const unsigned rtr_bit = rtr ? 1u : 0u;
    const unsigned dlc = len & 0x0Fu;
    const unsigned data_bytes = rtr ? 0 : len;
    // Each message byte's row holds the CRC entries for as many bytes behind
    // it: the data's rows go down from data_end - CRC_ROW (the first data byte)
    // to row 0, the header's go up from data_end (its last byte).
    const uint16_t *const data_end = crc_positions.entry + CRC_ROW * data_bytes;
    region_scan scan{};
    // From the start of frame, at bit 1 or 5 of the region, to the last
    // data bit.
    uint32_t through_data;

    if (id & CAN_EFF_FLAG) {
        const uint8_t header[] = {
            static_cast<uint8_t>((id >> 23) & 0x3F),
            static_cast<uint8_t>(((id >> 18) & 0x1F) << 3 | 0x06 | ((id >> 17) & 1u)),
            static_cast<uint8_t>(id >> 9),
            static_cast<uint8_t>(id >> 1),
            static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc),
        };
        scan = scan_header(header, EXTENDED_LEAD_IN, data_end);
        through_data = 8 * (5 + data_bytes) - 1;
    } else {
        const uint8_t header[] = {
            static_cast<uint8_t>((id >> 9) & 0x03),
            static_cast<uint8_t>(id >> 1),
            static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc),
        };
        scan = scan_header(header, STANDARD_LEAD_IN, data_end);
        through_data = 8 * (3 + data_bytes) - 5;
    }

    // Bounded by the most a classic frame holds, so that the compiler lays
    // the loop out as eight steps, each with its own row at a fixed offset.
    for (unsigned i = 0; i < CAN_MAX_DLEN; ++i) {
        if (i == data_bytes)
            break;
        scan.feed(data[i], data_end - CRC_ROW * (i + 1));
    }
    scan.finish();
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

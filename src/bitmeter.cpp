// Bit times of a classic CAN frame: closed formulas for the plain and the
// worst-case count; for the exact count the frame's bit stream is laid out
// in a 16-byte buffer so that the CRC-15 runs a byte at a time and the stuff
// scan jumps over whole runs.

#include "echoprobe/bitmeter.h"

#include <bit>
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

// Leading zero bits of a 5-bit value: how far a run goes before the first
// window bit that breaks it.
constexpr uint8_t skip_table[32] = {
    5, 4, 3, 3, 2, 2, 2, 2,                         // 0 to 7
    1, 1, 1, 1, 1, 1, 1, 1,                         // 8 to 15
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 16 to 31
};

// The working buffer. Bit position p is bit 7 - p % 8 of byte p / 8. It
// holds the 5 header bytes of the extended format, 8 data bytes, the CRC
// sequence in 2 bytes and one zero byte that the last windows may read.
constexpr unsigned BUF_BYTES = 16;

inline uint64_t load_be64(const uint8_t *bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

// The buffer's 128 bits as one big-endian number in two words, shifted on
// so that its most significant bit is the one at the scan's position p; the
// window, the five bits from p on, is then the top five bits. The words are
// loaded once, so a window costs a shift and not a load: the scan is a chain
// of dependent passes, and its speed is the length of one pass.
struct bit_window {
    uint64_t hi;
    uint64_t lo;
    unsigned top; // the window

    static bit_window of(uint64_t hi, uint64_t lo)
    {
        return {hi, lo, static_cast<unsigned>(hi >> 59)};
    }

    // k is at most 5. The window is taken before the bits from lo are
    // merged in, which keeps the merge out of the chain.
    void advance(unsigned k)
    {
        const uint64_t shifted = hi << k;
        top = static_cast<unsigned>(shifted >> 59);
        hi = shifted | lo >> 1 >> (63 - k);
        lo <<= k;
    }
};

struct stuff_scan {
    bit_window bits;
    bit_window inverted; // the same bits inverted: 1 where a run of 1 bits breaks
    unsigned p;
    unsigned end;
    unsigned after_stuff; // 1 when a stuff bit began the run, else 0
    uint32_t count;
};

// One pass over one run of 1 bits (ones) or of 0 bits. A window bit that
// breaks the run is 1 in d, and the skip table gives the distance to the
// first of them: the bit of the other value that starts the next run. With
// none the run is complete: 5 bits (skip_table[0]), or after a stuff bit,
// which was the run's first, 4; setting the window's last bit then gives 4
// (skip_table[1]) and leaves the distance to an earlier break as it is. A
// complete run is followed by a stuff bit, which starts the next run, unless
// it reaches past the CRC sequence. No branch: whether a run breaks is as
// unpredictable as the data.
template <bool ones> inline void stuff_pass(stuff_scan &scan)
{
    const unsigned d = (ones ? scan.inverted : scan.bits).top | scan.after_stuff;
    const unsigned complete = d == scan.after_stuff;
    const unsigned k = skip_table[d];
    scan.bits.advance(k);
    scan.inverted.advance(k);
    scan.p += k;
    scan.count += complete & (scan.p <= scan.end);
    scan.after_stuff = complete;
}

// Stuff bits from position g through the last CRC bit at e - 1: after five
// equal bits one of the other value, which counts toward the next run. The
// scan looks for runs of 1 and of 0 bits by turns, starting with 1 at the
// start of frame, which is 0: the first pass only turns it to 0 bits.
inline uint32_t count_stuff_bits(const uint8_t *buf, unsigned g, unsigned e)
{
    const uint64_t hi = load_be64(buf);
    const uint64_t lo = load_be64(buf + 8);
    const uint64_t from_g_hi = hi << g | lo >> (64 - g);
    const uint64_t from_g_lo = lo << g;
    stuff_scan scan{bit_window::of(from_g_hi, from_g_lo), bit_window::of(~from_g_hi, ~from_g_lo),
                    g, e, 0, 0};
    for (;;) {
        if (scan.p >= e)
            break;
        stuff_pass<true>(scan);
        if (scan.p >= e)
            break;
        stuff_pass<false>(scan);
    }
    return scan.count;
}

// Standard format, header bytes 0 to 2, start of frame at position 5:
// identifier bits 10..0, RTR, IDE 0, r0 0, DLC.
// Extended format, header bytes 0 to 4, start of frame at position 1:
// identifier bits 28..18, SRR 1, IDE 1, bits 17..0, RTR, r1 0, r0 0, DLC.
inline uint32_t exact_count(uint32_t id, unsigned len, bool rtr, const uint8_t *data)
{
    uint8_t buf[BUF_BYTES] = {};
    const unsigned rtr_bit = rtr ? 1u : 0u;
    const unsigned dlc = len & 0x0Fu;
    unsigned g;
    unsigned header_bytes;

    if (id & CAN_EFF_FLAG) {
        g = 1;
        header_bytes = 5;
        buf[0] = static_cast<uint8_t>((id >> 23) & 0x3F);
        buf[1] = static_cast<uint8_t>(((id >> 18) & 0x1F) << 3 | 0x06 | ((id >> 17) & 1u));
        buf[2] = static_cast<uint8_t>(id >> 9);
        buf[3] = static_cast<uint8_t>(id >> 1);
        buf[4] = static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc);
    } else {
        g = 5;
        header_bytes = 3;
        buf[0] = static_cast<uint8_t>((id >> 9) & 0x03);
        buf[1] = static_cast<uint8_t>(id >> 1);
        buf[2] = static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc);
    }

    // A remote request has no data field; its DLC field still says len.
    const unsigned data_bytes = rtr ? 0 : len;
    std::memcpy(buf + header_bytes, data, data_bytes);
    const unsigned h = 8 * (header_bytes + data_bytes);

    uint16_t crc = 0;
    for (unsigned p = g; p < 8; ++p)
        crc = crc15_bit(crc, static_cast<unsigned>(buf[0]) >> (7 - p));
    for (unsigned i = 1; i < h / 8; ++i)
        crc = crc15_byte(crc, buf[i]);

    const uint16_t sequence = static_cast<uint16_t>(crc << 1);
    buf[h / 8] = static_cast<uint8_t>(sequence >> 8);
    buf[h / 8 + 1] = static_cast<uint8_t>(sequence);

    return h - g + count_stuff_bits(buf, g, h + 15) + 15 + TAIL_BITS;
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

// A CAN FD frame built one bit at a time, the slow and obvious way, from the
// rules of ISO 11898-1:2015 and nothing of the library: the header and data
// stuffed bit by bit, the stuff count, the CRC-17 or CRC-21 computed bit by
// bit over the stuffed stream, the fixed stuff bits put in. The reference
// that canfd_frame_length() is checked and timed against. Shared by the unit
// tests, the fuzz target, the benchmark and the kernel tests.
//
// Bit stuffing (clause 10.5):
// - SOF through the last data bit: after five consecutive bits of the same
//   value the transmitter inserts a dynamic stuff bit of the other value,
//   which is the first bit of the next run.
// - The stuff count and the CRC sequence have fixed stuff bits instead: one
//   before the first bit of the stuff count and one after every fourth bit,
//   each the complement of the bit before it.
// - Where the last bits of the data field (of the DLC, without data) are five
//   equal bits, "there shall be only the fixed stuff bit, there shall not be
//   two consecutive stuff bits": no dynamic stuff bit follows the last data
//   bit, and the stuff count does not count one there.
//
// The stuff count is the number of dynamic stuff bits modulo 8, Gray-coded,
// and a parity bit that makes its four bits even. The CRC covers SOF through
// the stuff count, dynamic stuff bits included, fixed ones not; its register
// starts with its top bit set.
#ifndef ECHOPROBE_TEST_FD_BITSTREAM_MODEL_H
#define ECHOPROBE_TEST_FD_BITSTREAM_MODEL_H

#include <cstdint>

#include <linux/can.h>

namespace fd_bitstream_model {

constexpr uint8_t dlc2len[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// A CRC register of the given width: each bit goes in, most significant
// first, as t = bit ^ top bit of the register; the register shifts left by
// one, cut to the width; if t is 1 it is combined with the polynomial (its
// x^width term dropped) by exclusive or.
struct crc_kind {
    unsigned width;
    uint32_t polynomial; // with its x^width term
};

constexpr crc_kind CRC17{17, 0x3685B};
constexpr crc_kind CRC21{21, 0x302899};

inline uint32_t crc_bit(crc_kind kind, uint32_t reg, unsigned bit)
{
    const uint32_t mask = (1u << kind.width) - 1;
    const unsigned feedback = (bit ^ (reg >> (kind.width - 1))) & 1u;
    reg = (reg << 1) & mask;
    return feedback ? reg ^ (kind.polynomial & mask) : reg;
}

// The run of equal bits that dynamic stuffing follows, bit by bit as they go
// out, stuff bits included.
struct run_of_bits {
    unsigned value = 2; // none yet
    unsigned length = 0;

    // One bit sent: whether it is the fifth equal bit in a row.
    bool fifth_after(unsigned bit)
    {
        length = bit == value ? length + 1 : 1;
        value = bit;
        return length == 5;
    }

    // The stuff bit after the fifth: the other value, a run of one.
    unsigned stuff()
    {
        value ^= 1u;
        length = 1;
        return value;
    }
};

// The frame on the bus, start of frame through the last CRC bit: at most 41
// header bits, 512 data bits, 135 dynamic stuff bits, 32 bits of the CRC
// field.
struct bit_stream {
    uint8_t bit[768];
    unsigned size;

    void put(uint32_t value, unsigned width)
    {
        while (width--)
            bit[size++] = static_cast<uint8_t>((value >> width) & 1u);
    }
};

struct measurement {
    uint32_t bits;            // start of frame through intermission
    uint32_t data_rate_bits;  // ESI through CRC delimiter with CANFD_BRS, else 0
    uint32_t stuff_bits;      // dynamic, start of frame through the last data bit
    uint32_t data_rate_stuff_bits; // of them, those behind BRS
    uint8_t stuff_count;      // the field: Gray code of stuff_bits % 8, parity
    uint32_t crc;
    bool five_at_data_end;    // the last data (or DLC) bit is the fifth of a run
    unsigned data_end;        // where the fixed stuff bit before the stuff count stands
    bool runs_of_six;         // the stream has six equal bits in a row: a fault
    bit_stream stream;        // start of frame through the last CRC bit
};

inline uint8_t stuff_count_field(uint32_t stuff_bits)
{
    static constexpr uint8_t gray[8] = {0b000, 0b001, 0b011, 0b010, 0b110, 0b111, 0b101, 0b100};
    const unsigned code = gray[stuff_bits % 8];
    const unsigned parity = (code ^ (code >> 1) ^ (code >> 2)) & 1u; // even over the four
    return static_cast<uint8_t>(code << 1 | parity);
}

// The unstuffed header and data, SOF through the last data bit.
struct unstuffed {
    bit_stream stream;
    unsigned brs_at; // where BRS stands in it
    unsigned data_bytes;
};

inline unstuffed header_and_data(const struct canfd_frame &frame)
{
    const uint32_t id = frame.can_id;
    unsigned dlc = 0;
    while (dlc2len[dlc] < frame.len)
        ++dlc;
    unstuffed made{};
    made.data_bytes = dlc2len[dlc];
    bit_stream &plain = made.stream;
    plain.put(0, 1); // SOF
    if (id & CAN_EFF_FLAG) {
        plain.put(id >> 18, 11);
        plain.put(1, 1); // SRR
        plain.put(1, 1); // IDE
        plain.put(id, 18);
        plain.put(0, 1); // RRS
    } else {
        plain.put(id, 11);
        plain.put(0, 1); // RRS
        plain.put(0, 1); // IDE
    }
    plain.put(1, 1); // FDF
    plain.put(0, 1); // res
    made.brs_at = plain.size;
    plain.put((frame.flags & CANFD_BRS) ? 1 : 0, 1);
    plain.put((frame.flags & CANFD_ESI) ? 1 : 0, 1);
    plain.put(dlc, 4);
    for (unsigned i = 0; i < made.data_bytes; ++i)
        plain.put(i < frame.len ? frame.data[i] : 0, 8);
    return made;
}

// Dynamic stuffing into result.stream, the last bit excepted. Gives where
// ESI went in the stuffed stream.
inline unsigned stuff_dynamically(const unstuffed &plain, measurement &result)
{
    bit_stream &out = result.stream;
    const unsigned last = plain.stream.size - 1;
    unsigned esi_out = 0;
    run_of_bits run;
    for (unsigned i = 0; i <= last; ++i) {
        if (i == plain.brs_at + 1)
            esi_out = out.size;
        out.put(plain.stream.bit[i], 1);
        if (!run.fifth_after(plain.stream.bit[i]))
            continue;
        if (i == last) {
            result.five_at_data_end = true; // the fixed stuff bit stands alone
            break;
        }
        out.put(run.stuff(), 1);
        ++result.stuff_bits;
        result.data_rate_stuff_bits += i >= plain.brs_at;
    }
    return esi_out;
}

// The CRC over the stuffed stream and the stuff count; then stuff count and
// CRC into the stream, a fixed stuff bit before them and after every fourth
// of their bits, each the complement of the bit before it.
inline void append_crc_field(crc_kind kind, measurement &result)
{
    bit_stream &out = result.stream;
    result.stuff_count = stuff_count_field(result.stuff_bits);
    uint32_t reg = 1u << (kind.width - 1);
    for (unsigned i = 0; i < out.size; ++i)
        reg = crc_bit(kind, reg, out.bit[i]);
    for (int bit = 3; bit >= 0; --bit)
        reg = crc_bit(kind, reg, (unsigned{result.stuff_count} >> bit) & 1u);
    result.crc = reg;

    bit_stream field{};
    field.put(result.stuff_count, 4);
    field.put(result.crc, kind.width);
    result.data_end = out.size;
    for (unsigned i = 0; i < field.size; ++i) {
        if (i % 4 == 0)
            out.put(out.bit[out.size - 1] ^ 1u, 1);
        out.put(field.bit[i], 1);
    }
}

// The frame as a transmitter sends it. Owes: no CAN_RTR_FLAG or CAN_ERR_FLAG,
// a length byte of 0 to 64; a length between two of the DLC's goes with the
// larger, padded with 0 bytes.
inline measurement measure(const struct canfd_frame &frame)
{
    const unstuffed plain = header_and_data(frame);
    measurement result{};
    const unsigned esi_out = stuff_dynamically(plain, result);
    append_crc_field(plain.data_bytes <= 16 ? CRC17 : CRC21, result);

    const bit_stream &out = result.stream;
    unsigned run = 0;
    for (unsigned i = 0; i < out.size; ++i) {
        run = i > 0 && out.bit[i] == out.bit[i - 1] ? run + 1 : 1;
        result.runs_of_six |= run >= 6;
    }

    // CRC delimiter, ACK slot, ACK delimiter, end of frame, intermission;
    // the rate switches back at the CRC delimiter's sample point.
    result.bits = out.size + 1 + 1 + 1 + 7 + 3;
    result.data_rate_bits = (frame.flags & CANFD_BRS) ? out.size - esi_out + 1 : 0;
    return result;
}

} // namespace fd_bitstream_model

#endif

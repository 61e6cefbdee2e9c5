// A classic CAN frame built and stuffed one bit at a time, the slow and
// obvious way: the reference that can_frame_length()'s exact count is
// checked and timed against. Shared by the unit tests and the benchmark.
#ifndef ECHOPROBE_TEST_BITSTREAM_MODEL_H
#define ECHOPROBE_TEST_BITSTREAM_MODEL_H

#include <cstdint>

#include <linux/can.h>

namespace bitstream_model {

struct measurement {
    uint32_t bits;        // start of frame through intermission
    uint32_t stuff_bits;  // inserted from start of frame through the CRC
    uint16_t crc;         // the 15-bit CRC sequence
    bool stuff_after_crc; // a stuff bit follows the last CRC bit
};

// Start of frame through the last CRC bit: at most 39 header bits, 64 data
// bits and 15 CRC bits.
struct bit_stream {
    uint8_t bit[128];
    unsigned size;

    void put(uint32_t value, unsigned width)
    {
        while (width--)
            bit[size++] = (value >> width) & 1u;
    }
};

inline uint16_t crc15(const bit_stream &stream)
{
    uint16_t reg = 0;
    for (unsigned i = 0; i < stream.size; ++i) {
        const bool feedback = stream.bit[i] != ((reg >> 14) & 1u);
        reg = static_cast<uint16_t>((reg << 1) & 0x7FFF);
        if (feedback)
            reg ^= 0x4599;
    }
    return reg;
}

// The frame as a transmitter sends it. A remote request has no data field
// and carries its length byte in the DLC field. Owes: a length byte of 0 to
// 8 for a data frame, 0 to 15 for a remote request.
inline measurement measure(const struct can_frame &frame)
{
    const uint32_t id = frame.can_id;
    const bool rtr = id & CAN_RTR_FLAG;
    bit_stream stream{};

    stream.put(0, 1); // start of frame
    if (id & CAN_EFF_FLAG) {
        stream.put(id >> 18, 11); // base identifier
        stream.put(1, 1);         // SRR
        stream.put(1, 1);         // IDE
        stream.put(id, 18);       // identifier extension
        stream.put(rtr, 1);
        stream.put(0, 2); // r1, r0
    } else {
        stream.put(id, 11);
        stream.put(rtr, 1);
        stream.put(0, 2); // IDE, r0
    }
    stream.put(frame.len, 4);
    if (!rtr)
        for (unsigned i = 0; i < frame.len; ++i)
            stream.put(frame.data[i], 8);

    measurement result{};
    result.crc = crc15(stream);
    stream.put(result.crc, 15);

    // After five equal bits one of the other value, which starts the
    // next run.
    unsigned run_value = 2;
    unsigned run_length = 0;
    for (unsigned i = 0; i < stream.size; ++i) {
        if (stream.bit[i] == run_value) {
            ++run_length;
        } else {
            run_value = stream.bit[i];
            run_length = 1;
        }
        if (run_length == 5) {
            ++result.stuff_bits;
            result.stuff_after_crc = i + 1 == stream.size;
            run_value ^= 1;
            run_length = 1;
        }
    }

    // CRC delimiter, ACK slot, ACK delimiter, end of frame, intermission
    result.bits = stream.size + result.stuff_bits + 1 + 1 + 1 + 7 + 3;
    return result;
}

} // namespace bitstream_model

#endif

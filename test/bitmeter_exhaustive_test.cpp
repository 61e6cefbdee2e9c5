// The exact count against the bit-by-bit model on every frame of one and two
// data bytes: every byte value after every header, so that the stuff count,
// which goes a byte at a time, meets every byte in every state that these
// headers leave, and the CRC ends in every way often enough.

#include "echoprobe/bitmeter.h"

#include <gtest/gtest.h>

#include "support/bitstream_model.h"

namespace {

TEST(CanFrameLengthExhaustive, EveryOneAndTwoByteFrameMatchesBitByBitModel)
{
    // Zeros, ones, alternating and mixed bits, in both formats.
    const uint32_t ids[] = {0x000,      0x7FF,      0x555,      0x2AA,      0x123,
                            0x80000000, 0x9FFFFFFF, 0x95555555, 0x8AAAAAAA, 0x92345678};
    unsigned stuff_after_crc = 0;
    unsigned crc_ending_in_four_equal_bits = 0;
    for (uint32_t id : ids)
        for (unsigned len = 1; len <= 2; ++len)
            for (unsigned value = 0; value < 1u << (8 * len); ++value) {
                struct can_frame frame = {};
                frame.can_id = id;
                frame.len = static_cast<uint8_t>(len);
                frame.data[0] = static_cast<uint8_t>(value);
                frame.data[1] = static_cast<uint8_t>(value >> 8);
                const auto model = bitstream_model::measure(frame);
                ASSERT_EQ(can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU), model.bits)
                    << "id " << std::hex << id << " len " << len << " data " << value;
                stuff_after_crc += model.stuff_after_crc;
                const unsigned last_four = model.crc & 0xFu;
                crc_ending_in_four_equal_bits +=
                    !model.stuff_after_crc && (last_four == 0x0 || last_four == 0xF);
            }
    // Both edges of the stuffed region's end: a run whose fifth bit is the
    // last CRC bit, and runs of four that one more bit would complete.
    EXPECT_GT(stuff_after_crc, 1000u);
    EXPECT_GT(crc_ending_in_four_equal_bits, 1000u);
}

} // namespace

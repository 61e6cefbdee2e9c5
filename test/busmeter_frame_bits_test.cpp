// busmeter's bits of a frame: bitmeter's counts, for every kind and length of
// classic frame and for CAN FD frames with and without BRS, whatever their
// identifier and data.

#include "frame_bits.h"

#include "echoprobe/bitmeter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using busmeter::frame_bits;
using busmeter::measure_frame;

// A fixed sequence of words, to draw identifiers and data from.
std::uint32_t draw(std::uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// A classic frame of the kind and length, its identifier and data drawn.
struct canfd_frame drawn_classic(bool extended, bool remote, unsigned length, std::uint32_t *state)
{
    struct canfd_frame frame = {};
    frame.can_id = draw(state) & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    frame.can_id |= (extended ? CAN_EFF_FLAG : 0) | (remote ? CAN_RTR_FLAG : 0);
    frame.len = static_cast<__u8>(length);
    for (auto &byte : frame.data)
        byte = static_cast<__u8>(draw(state));
    return frame;
}

TEST(FrameBits, ClassicFramesAreBitmetersCounts)
{
    std::uint32_t state = 20261221;
    for (const bool extended : {false, true})
        for (const bool remote : {false, true})
            for (unsigned length = 0; length <= 15; ++length)
                for (int drawn = 0; drawn < 8; ++drawn) {
                    const struct canfd_frame frame = drawn_classic(extended, remote, length, &state);
                    SCOPED_TRACE(testing::Message() << std::hex << frame.can_id << " length "
                                                    << std::dec << length);
                    frame_bits bits{};
                    const std::uint32_t exact = can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU);
                    // Not measured: a data frame of more than 8 bytes.
                    ASSERT_EQ(measure_frame(&frame, CAN_MTU, &bits), exact != 0);
                    if (exact == 0)
                        continue;
                    const frame_bits expected = {exact, 0,
                                                 can_frame_length(&frame, BITLEN_WORST, CAN_MTU), 0};
                    EXPECT_EQ(bits.exact_nominal, expected.exact_nominal);
                    EXPECT_EQ(bits.exact_data, expected.exact_data);
                    EXPECT_EQ(bits.worst_nominal, expected.worst_nominal);
                    EXPECT_EQ(bits.worst_data, expected.worst_data);
                }
}

TEST(FrameBits, CanFdFramesSplitByRate)
{
    std::uint32_t state = 7;
    for (const __u8 flags : {__u8{0}, __u8{CANFD_BRS}, static_cast<__u8>(CANFD_BRS | CANFD_ESI)})
        for (const unsigned length : {0u, 8u, 12u, 64u}) {
            struct canfd_frame frame = {};
            frame.can_id = (draw(&state) & CAN_EFF_MASK) | CAN_EFF_FLAG;
            frame.len = static_cast<__u8>(length);
            frame.flags = flags;
            for (auto &byte : frame.data)
                byte = static_cast<__u8>(draw(&state));
            std::uint32_t exact_data = 0;
            std::uint32_t worst_data = 0;
            const std::uint32_t exact = canfd_frame_length(&frame, BITLEN_ACTUAL, &exact_data);
            const std::uint32_t worst = canfd_frame_length(&frame, BITLEN_WORST, &worst_data);
            frame_bits bits{};
            ASSERT_TRUE(measure_frame(&frame, CANFD_MTU, &bits));
            EXPECT_EQ(bits.exact_nominal + bits.exact_data, exact);
            EXPECT_EQ(bits.exact_data, exact_data);
            EXPECT_EQ(bits.worst_nominal + bits.worst_data, worst);
            EXPECT_EQ(bits.worst_data, worst_data);
            EXPECT_EQ(bits.exact_data != 0, (flags & CANFD_BRS) != 0);
        }
    // CAN FD has no remote frames.
    struct canfd_frame remote = {};
    remote.can_id = 0x123 | CAN_RTR_FLAG;
    frame_bits bits{};
    EXPECT_FALSE(measure_frame(&remote, CANFD_MTU, &bits));
}

} // namespace

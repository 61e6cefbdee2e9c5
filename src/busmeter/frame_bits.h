// busmeter: the bits a frame occupies on the bus, exactly and in the worst
// case, with those of them that go at the data bit rate of a CAN FD frame
// with BRS. From bitmeter, never estimated here.
#ifndef ECHOPROBE_BUSMETER_FRAME_BITS_H
#define ECHOPROBE_BUSMETER_FRAME_BITS_H

#include <linux/can.h>

#include <cstdint>

namespace busmeter {

// A frame's bits, SOF through intermission, apart by the rate they go at:
// the sums of the meter, kept per rate, add them as they stand.
struct frame_bits {
    std::uint32_t exact_nominal; // at the nominal bit rate
    std::uint32_t exact_data;    // at the data bit rate
    std::uint32_t worst_nominal;
    std::uint32_t worst_data;
};

// The bits of a frame as parse_canframe gave it (mtu CAN_MTU or CANFD_MTU).
// False when it cannot be measured: it cannot be on the bus as it is (a CAN
// FD frame with the remote request flag, which CAN FD has not). Error frames
// are no frames on the bus and are not measured here.
bool measure_frame(const struct canfd_frame *frame, int mtu, frame_bits *bits);

} // namespace busmeter

#endif

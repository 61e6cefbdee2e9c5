// busmeter: a frame's bits from bitmeter's counts.

#include "frame_bits.h"

#include "echoprobe/bitmeter.h"

namespace busmeter {

bool measure_frame(const struct canfd_frame *frame, int mtu, frame_bits *bits)
{
    if (mtu == CAN_MTU) {
        bits->exact = can_frame_length(frame, BITLEN_ACTUAL, CAN_MTU);
        bits->worst = can_frame_length(frame, BITLEN_WORST, CAN_MTU);
        bits->exact_data = 0;
        bits->worst_data = 0;
        return bits->exact != 0;
    }
    bits->exact = canfd_frame_length(frame, BITLEN_ACTUAL, &bits->exact_data);
    bits->worst = canfd_frame_length(frame, BITLEN_WORST, &bits->worst_data);
    return bits->exact != 0 && bits->worst != 0;
}

} // namespace busmeter

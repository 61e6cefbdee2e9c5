// busmeter: a frame's bits from bitmeter's counts.

#include "frame_bits.h"

#include "echoprobe/bitmeter.h"

namespace busmeter {

bool measure_frame(const struct canfd_frame *frame, int mtu, frame_bits *bits)
{
    if (mtu == CAN_MTU) {
        bits->exact_nominal = can_frame_length(frame, BITLEN_ACTUAL, CAN_MTU);
        bits->worst_nominal = can_frame_length(frame, BITLEN_WORST, CAN_MTU);
        bits->exact_data = 0;
        bits->worst_data = 0;
        return bits->exact_nominal != 0;
    }
    // bitmeter counts all bits, and those at the data rate among them.
    const std::uint32_t exact = canfd_frame_length(frame, BITLEN_ACTUAL, &bits->exact_data);
    const std::uint32_t worst = canfd_frame_length(frame, BITLEN_WORST, &bits->worst_data);
    bits->exact_nominal = exact - bits->exact_data;
    bits->worst_nominal = worst - bits->worst_data;
    return exact != 0 && worst != 0;
}

} // namespace busmeter

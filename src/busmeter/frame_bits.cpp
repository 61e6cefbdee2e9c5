// busmeter: a frame's bits from bitmeter's counts.

#include "frame_bits.h"

#include "echoprobe/bitmeter.h"

namespace busmeter {

namespace {

// bitmeter's worst case of a classic frame is that of its kind and length,
// whatever its identifier and data: asked of it once for each, at the start,
// and looked up for every frame after. Lengths of 0 to 15, all that a frame
// it measures exactly can have.
constexpr unsigned CLASSIC_LENGTHS = 16;

struct classic_worst_table {
    std::uint32_t bits[2][2][CLASSIC_LENGTHS]; // [extended][remote][length]
};

classic_worst_table ask_classic_worst() noexcept
{
    classic_worst_table table{};
    for (unsigned extended = 0; extended < 2; ++extended)
        for (unsigned remote = 0; remote < 2; ++remote)
            for (unsigned length = 0; length < CLASSIC_LENGTHS; ++length) {
                struct canfd_frame frame = {};
                frame.can_id = (extended ? CAN_EFF_FLAG : 0) | (remote ? CAN_RTR_FLAG : 0);
                frame.len = static_cast<__u8>(length);
                table.bits[extended][remote][length] =
                    can_frame_length(&frame, BITLEN_WORST, CAN_MTU);
            }
    return table;
}

const classic_worst_table classic_worst = ask_classic_worst();

} // namespace

bool measure_frame(const struct canfd_frame *frame, int mtu, frame_bits *bits)
{
    if (mtu == CAN_MTU) {
        bits->exact_nominal = can_frame_length(frame, BITLEN_ACTUAL, CAN_MTU);
        // A frame measured exactly has a length in the table; for any other
        // the worst case is not read.
        bits->worst_nominal =
            classic_worst.bits[(frame->can_id & CAN_EFF_FLAG) ? 1 : 0]
                              [(frame->can_id & CAN_RTR_FLAG) ? 1 : 0][frame->len % CLASSIC_LENGTHS];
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

// busmeter: a frame's bits from bitmeter's counts.

#include "frame_bits.h"

#include "echoprobe/bitmeter.h"

#include <cstddef>
#include <cstring>

namespace busmeter {

namespace {

// The exact count of recent classic frames, by their 16 bytes. A bus carries
// the same frames again and again (a signal that did not change, a counter
// that went round), and a look-up is cheaper than the count. Direct-mapped:
// a frame that is not there is counted and takes the slot.
constexpr std::size_t MEMO_BITS = 12;

struct memo_entry {
    std::uint64_t head; // identifier word, length byte, reserved bytes
    std::uint64_t data;
    std::uint32_t exact; // 0: empty; no frame measures 0
    std::uint32_t worst;
};

memo_entry m_memo[std::size_t{1} << MEMO_BITS];

void measure_classic(const struct canfd_frame *frame, frame_bits *bits)
{
    std::uint64_t head;
    std::uint64_t data;
    std::memcpy(&head, frame, sizeof head);
    std::memcpy(&data, reinterpret_cast<const unsigned char *>(frame) + sizeof head, sizeof data);
    const std::uint64_t mixed = (head ^ (data * 0x9E3779B97F4A7C15u)) * 0xC2B2AE3D27D4EB4Fu;
    memo_entry &entry = m_memo[mixed >> (64 - MEMO_BITS)];
    if (entry.exact == 0 || entry.head != head || entry.data != data)
        entry = memo_entry{head, data, can_frame_length(frame, BITLEN_ACTUAL, CAN_MTU),
                           can_frame_length(frame, BITLEN_WORST, CAN_MTU)};
    bits->exact = entry.exact;
    bits->worst = entry.worst;
    bits->exact_data = 0;
    bits->worst_data = 0;
}

} // namespace

bool measure_frame(const struct canfd_frame *frame, int mtu, frame_bits *bits)
{
    if (mtu == CAN_MTU) {
        measure_classic(frame, bits);
        return bits->exact != 0;
    }
    bits->exact = canfd_frame_length(frame, BITLEN_ACTUAL, &bits->exact_data);
    bits->worst = canfd_frame_length(frame, BITLEN_WORST, &bits->worst_data);
    return bits->exact != 0 && bits->worst != 0;
}

} // namespace busmeter

// can_frame_length on arbitrary 16-byte records: it must stay inside the
// record, and its exact count must agree with the bit-by-bit model and lie
// between the plain and the worst-case count wherever it measures at all.
// Bytes 16 to 19, when present, are one more mode value to try.

#include "echoprobe/bitmeter.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_target.h"
#include "support/bitstream_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < CAN_MTU)
        return 0;
    // Exactly 16 bytes, so AddressSanitizer sees any read past the record.
    const auto frame = std::make_unique<struct can_frame>();
    std::memcpy(frame.get(), data, CAN_MTU);

    const uint32_t plain = can_frame_length(frame.get(), BITLEN_UNSTUFFED, CAN_MTU);
    const uint32_t worst = can_frame_length(frame.get(), BITLEN_WORST, CAN_MTU);
    const uint32_t exact = can_frame_length(frame.get(), BITLEN_ACTUAL, CAN_MTU);
    const bool rtr = frame->can_id & CAN_RTR_FLAG;
    const bool measured = frame->len <= (rtr ? 15 : CAN_MAX_DLEN);
    if (plain < 47 || worst < plain)
        std::abort();
    if (measured ? exact != bitstream_model::measure(*frame).bits || exact < plain || exact > worst
                 : exact != 0)
        std::abort();

    if (size >= CAN_MTU + 4) {
        uint32_t value;
        std::memcpy(&value, data + CAN_MTU, sizeof value);
        const uint32_t result =
            can_frame_length(frame.get(), static_cast<bitlen_mode>(value), CAN_MTU);
        if (value > BITLEN_ACTUAL && result != 0)
            std::abort();
    }
    return 0;
}

// canfd_frame_length on arbitrary 72-byte records: it must stay inside the
// record; where it measures, its exact count must agree with the bit-by-bit
// model of the FD frame and lie between the plain and the worst-case count,
// the data-rate bits too; where it refuses, every mode gives 0 and clears
// data_bits. Bytes 72 to 75, when present, are one more mode value to try.

#include "echoprobe/bitmeter.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_target.h"
#include "support/fd_bitstream_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < CANFD_MTU)
        return 0;
    // Exactly 72 bytes, so AddressSanitizer sees any read past the record.
    const auto frame = std::make_unique<struct canfd_frame>();
    std::memcpy(frame.get(), data, CANFD_MTU);

    uint32_t plain_data = 1;
    uint32_t worst_data = 1;
    uint32_t exact_data = 1;
    const uint32_t plain = canfd_frame_length(frame.get(), BITLEN_UNSTUFFED, &plain_data);
    const uint32_t worst = canfd_frame_length(frame.get(), BITLEN_WORST, &worst_data);
    const uint32_t exact = canfd_frame_length(frame.get(), BITLEN_ACTUAL, &exact_data);
    const bool served =
        !(frame->can_id & (CAN_RTR_FLAG | CAN_ERR_FLAG)) && frame->len <= CANFD_MAX_DLEN;
    if (!served) {
        if (plain || worst || exact || plain_data || worst_data || exact_data)
            std::abort();
    } else {
        const auto model = fd_bitstream_model::measure(*frame);
        if (plain < 62 || exact != model.bits || exact_data != model.data_rate_bits ||
            exact < plain || exact > worst || exact_data < plain_data || exact_data > worst_data ||
            model.runs_of_six)
            std::abort();
        if (!(frame->flags & CANFD_BRS) && (plain_data || worst_data || exact_data))
            std::abort();
    }

    if (size >= CANFD_MTU + 4) {
        uint32_t value;
        std::memcpy(&value, data + CANFD_MTU, sizeof value);
        uint32_t data_bits = 1;
        const uint32_t result =
            canfd_frame_length(frame.get(), static_cast<bitlen_mode>(value), &data_bits);
        if (value > BITLEN_ACTUAL && (result != 0 || data_bits != 0))
            std::abort();
    }
    return 0;
}

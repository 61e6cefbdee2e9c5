// Compiled, never run: the public headers are valid C++ under all warnings,
// and a classic record reaches the printers and the bit meter without a cast,
// as an FD record reaches the error frame description.
#include "echoprobe/bitmeter.h"
#include "echoprobe/lib.h"

int header_check_cxx();
int header_check_cxx()
{
    struct can_frame frame = {};
    char text[CANTEXT_COMPACT_SIZE];
    sprint_canframe(text, &frame, 0, CAN_MAX_DLEN);
    struct canfd_frame fd = {};
    snprintf_can_error_frame(text, sizeof text, &fd, nullptr);
    char line[CANTEXT_LISTING_SIZE];
    sprint_long_canframe(line, &frame, LISTING_CHARS | LISTING_BITS, CAN_MAX_DLEN);
    fprint_long_canframe(stdout, &frame, "\n", LISTING_ERROR_TEXT, CAN_MAX_DLEN);
    uint32_t data_bits = 0;
    return text[0] + line[0] + static_cast<int>(can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU)) +
           static_cast<int>(canfd_frame_length(&fd, BITLEN_ACTUAL, &data_bits) + data_bits);
}

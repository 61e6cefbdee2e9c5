/* The bit times of a CAN FD frame, split between the two bit rates. */
#include <echoprobe/bitmeter.h>
#include <stdint.h>
#include <stdio.h>

int main(void)
{
    struct canfd_frame fd = {.can_id = 0x123, .len = 12, .flags = CANFD_BRS,
                             .data = {0xDE, 0xAD, 0xBE, 0xEF}};
    uint32_t data_bits;
    uint32_t bits = canfd_frame_length(&fd, BITLEN_ACTUAL, &data_bits);
    printf("%u %u\n", bits, data_bits); /* prints "171 142": 142 bits at the data rate */
    /* at 500 kbit/s nominal and 2 Mbit/s data: 2 us and 0.5 us a bit */
    printf("%.1f us\n", (bits - data_bits) * 2.0 + data_bits * 0.5); /* prints "129.0 us" */
    return 0;
}

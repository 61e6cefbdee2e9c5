/* The bit times of a classic frame on the bus, its stuff bits counted. */
#include <echoprobe/bitmeter.h>
#include <stdint.h>
#include <stdio.h>

int main(void)
{
    struct can_frame frame = {.can_id = 0x123, .can_dlc = 4, .data = {0xDE, 0xAD, 0xBE, 0xEF}};
    uint32_t bits = can_frame_length((const struct canfd_frame *)&frame, BITLEN_ACTUAL, CAN_MTU);
    printf("%u\n", bits);               /* prints "81": 79 bits of fields and 2 stuff bits */
    return 0;
}

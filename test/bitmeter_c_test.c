/* can_frame_length() and canfd_frame_length() as a C program sees them: the
 * classic record passed through the FD layout, modes as C enumeration
 * values, negative ones included. Linked by the C compiler alone. */
#include "echoprobe/bitmeter.h"

#include <stdio.h>

static int failures;

static void expect(const char *what, uint32_t got, uint32_t want)
{
    if (got != want) {
        printf("%s: got %u, want %u\n", what, (unsigned)got, (unsigned)want);
        ++failures;
    }
}

int main(void)
{
    struct can_frame frame = {.can_id = 0x123, .can_dlc = 1, .data = {0xFF}};
    const struct canfd_frame *cf = (const struct canfd_frame *)&frame;
    struct can_frame remote = {.can_id = CAN_RTR_FLAG | 0x123, .can_dlc = 8};

    expect("plain", can_frame_length(cf, BITLEN_UNSTUFFED, CAN_MTU), 55);
    expect("worst", can_frame_length(cf, BITLEN_WORST, CAN_MTU), 65);
    expect("exact", can_frame_length(cf, BITLEN_ACTUAL, CAN_MTU), 60);
    expect("remote request, plain",
           can_frame_length((const struct canfd_frame *)&remote, BITLEN_UNSTUFFED, CAN_MTU), 47);
    expect("mode -1", can_frame_length(cf, (enum bitlen_mode)-1, CAN_MTU), 0);
    expect("mode 3", can_frame_length(cf, (enum bitlen_mode)3, CAN_MTU), 0);
    expect("FD record size", can_frame_length(cf, BITLEN_ACTUAL, CANFD_MTU), 0);

    /* 123 with BRS: ESI and DLC 0000 are five 0 bits, and the fixed stuff bit
     * alone follows them: no stuff bit, 33 of the bits at the data rate */
    struct canfd_frame fd = {.can_id = 0x123, .flags = CANFD_BRS};
    uint32_t data_bits = 0;
    expect("FD exact", canfd_frame_length(&fd, BITLEN_ACTUAL, &data_bits), 62);
    expect("FD exact, data rate", data_bits, 33);
    expect("FD plain, no data_bits", canfd_frame_length(&fd, BITLEN_UNSTUFFED, NULL), 62);
    expect("FD mode -1", canfd_frame_length(NULL, (enum bitlen_mode)-1, &data_bits), 0);
    expect("FD mode -1, data rate", data_bits, 0);

    printf("%d failed\n", failures);
    return failures != 0;
}

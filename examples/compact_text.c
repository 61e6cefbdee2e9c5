/* A classic frame in the compact text form, from C. */
#include <echoprobe/lib.h>
#include <stdio.h>

int main(void)
{
    struct can_frame frame = {.can_id = 0x123, .can_dlc = 4, .data = {0xDE, 0xAD, 0xBE, 0xEF}};
    char text[CANTEXT_COMPACT_SIZE];    /* classic frames; CANTEXT_COMPACT_FD_SIZE for FD */
    sprint_canframe(text, (const struct canfd_frame *)&frame, 0, CAN_MAX_DLEN);
    puts(text);                         /* prints "123#DEADBEEF" */
    return 0;
}

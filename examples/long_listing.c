/* A data frame and an error frame in the long listing. */
#include <echoprobe/lib.h>
#include <stdio.h>

int main(void)
{
    struct can_frame frame = {.can_id = 0x123, .can_dlc = 4, .data = {0xDE, 0xAD, 0xBE, 0xEF}};
    struct can_frame err = {.can_id = CAN_ERR_FLAG | CAN_ERR_CRTL, .data = {0, CAN_ERR_CRTL_RX_WARNING}};
    char line[CANTEXT_LISTING_SIZE];
    sprint_long_canframe(line, (const struct canfd_frame *)&frame, LISTING_CHARS, CAN_MAX_DLEN);
    puts(line);                         /* prints "123   [4]  DE AD BE EF               '....'" */
    fprint_long_canframe(stdout, (const struct canfd_frame *)&err, "\n", LISTING_ERROR_TEXT, CAN_MAX_DLEN);
    /* prints "20000004   [0]                            ERRORFRAME"
     *    and "\tcontroller-problem{rx-error-warning}" */
    return 0;
}

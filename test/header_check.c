/* Compiled, never run: the public headers are valid C11 under all warnings. */
#include "echoprobe/bitmeter.h"
#include "echoprobe/lib.h"

/* Declared ahead of its definition because no header does it, which a missing-prototype warning
   would otherwise report. */
int header_check_c(void);
int header_check_c(void)
{
    struct can_frame frame = {0};
    struct canfd_frame fd = {0};
    char text[CANTEXT_ERROR_TEXT_SIZE] = "";
    snprintf_can_error_frame(text, sizeof text, &frame, NULL);
    char line[CANTEXT_LISTING_SIZE];
    /* C has no overloads, so the classic record needs a cast; CAN_MAX_DLEN marks it as classic. */
    sprint_long_canframe(line, (const struct canfd_frame *)&frame, LISTING_CHARS | LISTING_ALIGN_STD_ID,
                         CAN_MAX_DLEN);
    /* The sum only puts the results to use; its value means nothing. */
    return (int)can_dlc2len(9) + hex_asc_upper[0] + (CAN_ERR_CRTL_RX_OVERFLOW & text[0]) + line[0] +
           (int)can_frame_length((const struct canfd_frame *)&frame, BITLEN_ACTUAL, CAN_MTU) +
           (int)canfd_frame_length(&fd, BITLEN_WORST, NULL);
}

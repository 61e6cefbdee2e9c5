/* An error frame described in words. */
#include <echoprobe/lib.h>
#include <stdio.h>

int main(void)
{
    struct can_frame err = {.can_id = CAN_ERR_FLAG | CAN_ERR_CRTL, .data = {0, CAN_ERR_CRTL_RX_WARNING}};
    char description[CANTEXT_ERROR_TEXT_SIZE] = "";  /* untouched if there is nothing to describe */
    snprintf_can_error_frame(description, sizeof description, &err, NULL);
    puts(description);                  /* prints "controller-problem{rx-error-warning}" */
    return 0;
}

/* Compiled, never run: the public headers are valid C11 under all warnings. */
#include "echoprobe/lib.h"

int header_check_c(void);
int header_check_c(void)
{
    return (int)can_dlc2len(9) + hex_asc_upper[0];
}

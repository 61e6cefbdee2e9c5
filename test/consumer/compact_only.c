/* Calls sprint_canframe alone and writes without stdio: linked statically
 * with --gc-sections, it must carry nothing else of the library. */
#include <echoprobe/lib.h>

#include <string.h>
#include <unistd.h>

int main(void)
{
    struct can_frame frame = {.can_id = 0x123, .can_dlc = 4, .data = {0xDE, 0xAD, 0xBE, 0xEF}};
    char text[CANTEXT_COMPACT_SIZE];
    sprint_canframe(text, (const struct canfd_frame *)&frame, 0, CAN_MAX_DLEN);
    const size_t length = strlen(text);
    text[length] = '\n';
    const ssize_t written = write(STDOUT_FILENO, text, length + 1);
    return written == (ssize_t)(length + 1) && memcmp(text, "123#DEADBEEF\n", 13) == 0 ? 0 : 1;
}

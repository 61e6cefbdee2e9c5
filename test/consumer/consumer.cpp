// A C++ program using the installed libraries; a can_frame needs no cast.
#include <echoprobe/bitmeter.h>
#include <echoprobe/lib.h>

#include <cstdio>
#include <cstring>

// Checks an extended frame and a two-class error frame against known texts and numbers, returning
// 1 at the first mismatch. The closing listing goes to stdout unchecked.
int main()
{
    struct can_frame frame = {};
    // The top bit is the extended-frame flag; the remaining 0x12345678 is what the text shows.
    frame.can_id = 0x92345678;
    frame.can_dlc = 1;
    frame.data[0] = 0x11;
    char text[CANTEXT_COMPACT_SIZE];
    sprint_canframe(text, &frame, 0, CAN_MAX_DLEN);
    // 13 bytes round up to 16, which is code 10. The length is 67 + 8 = 75 bits plus one stuff
    // bit.
    if (std::strcmp(text, "12345678#11") != 0 || can_len2dlc(13) != 10 ||
        can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU) != 76) {
        std::fprintf(stderr, "unexpected: %s\n", text);
        return 1;
    }
    std::puts(text);

    struct canfd_frame error = {};
    error.can_id = CAN_ERR_FLAG | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED;
    char description[484];
    // With two classes set, the separator appears once, between them.
    snprintf_can_error_frame(description, sizeof description, &error, "\n\t");
    if (std::strcmp(description, "bus-off\n\trestarted-after-bus-off") != 0) {
        std::fprintf(stderr, "unexpected: %s\n", description);
        return 1;
    }

    char line[CANTEXT_LISTING_SIZE];
    sprint_long_canframe(line, &frame, LISTING_ALIGN_STD_ID, CAN_MAX_DLEN);
    if (std::strcmp(line, "12345678   [1]  11") != 0) {
        std::fprintf(stderr, "sprint_long_canframe: unexpected: %s\n", line);
        return 1;
    }
    fprint_long_canframe(stdout, &error, "\n", LISTING_ERROR_TEXT, CANFD_MAX_DLEN);
    return 0;
}

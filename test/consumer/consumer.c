/* A C program using the installed libraries, linked with the C compiler. */
#include <echoprobe/bitmeter.h>
#include <echoprobe/lib.h>

#include <stdio.h>
#include <string.h>

/* Each result is compared with a fixed value, and the first mismatch ends the program with status
   1 and a message on stderr. */
int main(void)
{
    struct can_frame frame = {.can_id = 0x123, .can_dlc = 4, .data = {0xDE, 0xAD, 0xBE, 0xEF}};
    char text[CANTEXT_COMPACT_SIZE];
    sprint_canframe(text, (const struct canfd_frame *)&frame, 0, CAN_MAX_DLEN);
    /* Without stuffing, a standard data frame takes 47 bits besides its data, the interframe space
       included, so four bytes give 47 + 32 = 79. Length code 9 stands for 12 bytes in CAN FD. */
    if (strcmp(text, "123#DEADBEEF") != 0 || can_dlc2len(9) != 12 ||
        can_frame_length((const struct canfd_frame *)&frame, BITLEN_UNSTUFFED, CAN_MTU) != 79) {
        fprintf(stderr, "unexpected: %s\n", text);
        return 1;
    }
    puts(text);

    struct canfd_frame parsed;
    /* The digit after ## is the flags value, 5, and the dots only part the bytes 01 and 02, so the
       length is 2. */
    if (parse_canframe("123##5.01.02", &parsed) != CANFD_MTU || parsed.len != 2 ||
        parsed.flags != 5 || asc2nibble('f') != 15) {
        fprintf(stderr, "parse_canframe: unexpected result\n");
        return 1;
    }
    /* A field of a line, by its length: the direction behind it is not read. */
    if (parse_canframe_len("123#11 R", 6, &parsed) != CAN_MTU || parsed.len != 1) {
        fprintf(stderr, "parse_canframe_len: unexpected result\n");
        return 1;
    }

    /* The detail of a controller problem stands in the second data byte, hence the 0 before it. */
    struct can_frame error = {.can_id = CAN_ERR_FLAG | CAN_ERR_CRTL, .data = {0, CAN_ERR_CRTL_RX_WARNING}};
    char description[CANTEXT_ERROR_TEXT_SIZE];
    snprintf_can_error_frame(description, sizeof description, &error, NULL);
    if (strcmp(description, "controller-problem{rx-error-warning}") != 0) {
        fprintf(stderr, "snprintf_can_error_frame: unexpected: %s\n", description);
        return 1;
    }

    char line[CANTEXT_LISTING_SIZE];
    sprint_long_canframe(line, (const struct canfd_frame *)&frame, LISTING_CHARS, CAN_MAX_DLEN);
    if (strcmp(line, "123   [4]  DE AD BE EF               '....'") != 0) {
        fprintf(stderr, "sprint_long_canframe: unexpected: %s\n", line);
        return 1;
    }
    /* This listing goes to stdout without a check here. */
    fprint_long_canframe(stdout, (const struct canfd_frame *)&error, "\n", LISTING_ERROR_TEXT, CAN_MAX_DLEN);
    return 0;
}

/*
 * Limits a raw socket to error frames through the kernel's filters, then serves each frame read
 * there in two ways: as a line of text and as a test for bus-off. No state is kept between calls.
 */
#include "error_frames.h"

#include "echoprobe/lib.h"
#include "socket_calls.h"

#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Call it straight after the failed step, while errno still holds its error. The result lets the
// caller report and return at once.
bool refused(const char *step, const char *named_as)
{
    if (named_as != nullptr)
        fprintf(stderr, "%s: %s: %s\n", named_as, step, std::strerror(errno));
    else
        perror(step);
    return false;
}

}  // namespace

bool configure_error_socket(int fd, const char *named_as)
{
    // No filter at all: no data frame passes.
    if (socket_layer->setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0) < 0)
        return refused("CAN_RAW_FILTER", named_as);
    const can_err_mask_t every_class = CAN_ERR_MASK;
    if (socket_layer->setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &every_class,
                                 sizeof every_class) < 0)
        return refused("CAN_RAW_ERR_FILTER", named_as);
    return true;
}

void format_error_frame_line(char *line, std::size_t size, const char *name,
                             const struct can_frame &frame)
{
    char description[ERROR_FRAME_LINE_SIZE];
    description[0] = '\0';  // left untouched when there is nothing to describe
    snprintf_can_error_frame(description, sizeof description, &frame, nullptr);
    // The mask drops the flag bits: can_id 0x20000200 shows as class 0x200.
    if (description[0] != '\0')
        (void)snprintf(line, size, "%s: %s", name, description);
    else
        (void)snprintf(line, size, "%s: error frame, class %#x", name,
                       frame.can_id & CAN_ERR_MASK);
}

bool is_bus_off(const struct can_frame &frame)
{
    // The error flag must be set too, since 0x40 is also a valid data identifier: 0x20000040 is
    // bus-off, 0x40 alone is not.
    return (frame.can_id & CAN_ERR_FLAG) != 0 && (frame.can_id & CAN_ERR_BUSOFF) != 0;
}

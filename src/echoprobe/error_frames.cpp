#include "error_frames.h"

#include "echoprobe/lib.h"

#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <sys/socket.h>

#include <cstdio>

bool configure_error_socket(int fd)
{
    // No filter at all: no data frame passes.
    if (setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0) < 0) {
        perror("CAN_RAW_FILTER");
        return false;
    }
    const can_err_mask_t every_class = CAN_ERR_MASK;
    if (setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &every_class, sizeof every_class) < 0) {
        perror("CAN_RAW_ERR_FILTER");
        return false;
    }
    return true;
}

void format_error_frame_line(char *line, std::size_t size, const char *name,
                             const struct can_frame &frame)
{
    char description[ERROR_FRAME_LINE_SIZE];
    description[0] = '\0';  // left untouched when there is nothing to describe
    snprintf_can_error_frame(description, sizeof description, &frame, nullptr);
    if (description[0] != '\0')
        (void)snprintf(line, size, "%s: %s", name, description);
    else
        (void)snprintf(line, size, "%s: error frame, class %#x", name,
                       frame.can_id & CAN_ERR_MASK);
}

bool is_bus_off(const struct can_frame &frame)
{
    return (frame.can_id & CAN_ERR_FLAG) != 0 && (frame.can_id & CAN_ERR_BUSOFF) != 0;
}

// The error-frame socket of -e: a third raw socket on the interface that
// takes error frames of every class and no data frames, and the line each
// frame it receives is shown as: the interface's name, then the frame text
// library's description ("can0: controller-problem{rx-error-warning}").
#pragma once

#include <linux/can.h>

#include <cstddef>

// Room for a line: a 15-byte name and the longest description with ",".
inline constexpr std::size_t ERROR_FRAME_LINE_SIZE = 512;

// Sets a raw socket's filters so that it receives error frames alone.
// Reports a failed step ("CAN_RAW_FILTER", "CAN_RAW_ERR_FILTER") through
// perror, or after the interface's name when named_as is given, and returns
// false.
bool configure_error_socket(int fd, const char *named_as = nullptr);

// The line for the frame, without its line end. A frame the library finds
// nothing to describe in is shown by its class: "NAME: error frame, class 0x200".
void format_error_frame_line(char *line, std::size_t size, const char *name,
                             const struct can_frame &frame);

// Whether the frame tells that the controller went bus-off.
bool is_bus_off(const struct can_frame &frame);

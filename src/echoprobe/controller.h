// The controller line: what the kernel knows of the interface as a CAN link,
// for a person to see why echoes stopped or frames differ. It is diagnosis
// only: a failure to read it is named in the line and changes nothing else.
//
//   NAME: controller STATE bitrate N [dbitrate N] modes MODES
//         [berr-counter tx N rx N] [bus-off N restarts N error-warning N
//         error-passive N bus-error N arbitration-lost N]
//         [tx-dropped N tx-errors N]
//   NAME: controller none (virtual vcan interface)
//   NAME: controller none (link kind KIND)  |  (no link kind)
//   NAME: controller unknown (REASON)
//
// all on one line; MODES is a comma-separated list such as
// "listen-only,loopback", or "none". A part is left out when the driver does
// not report it.
#pragma once

#include "can_link.h"

#include <cstddef>

// Room for the longest line: a 15-byte name, every mode, every counter at
// its largest.
inline constexpr std::size_t CONTROLLER_LINE_SIZE = 640;

// The line, without its line end, for what read_can_link gave.
void format_controller_line(char *line, std::size_t size, const char *name,
                            const can_link_result &result, const can_link_info &info);

// Reads the interface's link and prints its line on standard output.
void print_controller_line(const char *name);

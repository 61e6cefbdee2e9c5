// The bus load a run put on the bus: the bus time of the frames it wrote,
// from bitmeter's exact counts (every stuff bit of each frame's own bit
// stream), at the link's nominal bit rate and, for the data phase of a CAN FD
// frame with the bit-rate switch, its data bit rate, over the run's time:
//
//   bus load 93.4 % at 500000 bit/s
//   bus load 41.2 % at 500000 bit/s, data 2000000 bit/s          (CAN FD frames)
//   bus load 212.0 % at 500000 bit/s (above 100 %: the link models no bit timing)
//
// A link without a bit rate (vcan) has no line. A figure above 100 % cannot
// be a real bus's: it is shown as it is, and said to be so.
#pragma once

#include "can_link.h"

#include <linux/can.h>

#include <cstddef>
#include <cstdint>

// Bit times on the bus, by the rate they go at.
struct frame_bits {
    std::uint64_t nominal;  // at the nominal bit rate
    std::uint64_t data;     // at the data bit rate: a CAN FD frame's with CANFD_BRS
};

// Adds the bits of one frame as written: classic (16-byte record) or CAN FD.
void add_frame_bits(frame_bits *bits, const struct canfd_frame &frame, bool fd_frames);

// Room for the line: two bit rates at their largest and the remark.
inline constexpr std::size_t LOAD_LINE_SIZE = 128;

// The line, without its line end, for bits sent over elapsed_us on a link of
// that record; with fd_frames the data bit rate is named. Returns false, the
// line empty, when the link has no nominal bit rate or no time went by.
bool format_load_line(char *line, std::size_t size, const frame_bits &bits,
                      std::uint64_t elapsed_us, const can_link_info &info, bool fd_frames);

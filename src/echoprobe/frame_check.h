// The check of a received frame against the frame in flight, and its
// reports: the same for the echo and for the peer's frame (-p), each under
// the name of the interface it was read on.
#pragma once

#include <linux/can.h>

enum class frame_difference { none, length, identifier, data };

// The first difference of rx from tx: the length, then the whole identifier
// word, then (CAN FD) the flags, then the data bytes the length covers. A
// frame of the other kind (a classic frame in an FD run) differs in its data.
frame_difference first_difference(const struct canfd_frame &tx, const struct canfd_frame &rx,
                                  bool fd_frames, bool same_kind);

// The report of a difference on standard output, under the interface's name:
//   NAME: data len mismatch: SENT RECEIVED
//   NAME: id error: SENT RECEIVED
//   NAME: data error, then TX: FRAME and RX: FRAME in compact text
void print_difference(const char *name, frame_difference difference,
                      const struct canfd_frame &tx, const struct canfd_frame &rx, bool fd_frames,
                      bool same_kind);

// busmeter: the frame texts nearly every log line holds, read in one pass.
//
//   123#DEADBEEF        3 identifier digits, "#", 0 to 8 bytes as digit pairs
//   18DAF110#0322F190   8 identifier digits, the same
//
// A caller that knows the text's length and may read past it (the window of a
// usual line) needs no zero behind it and no call of the general parser for
// these: all the digits are told and valued at once.
#ifndef ECHOPROBE_BUSMETER_USUAL_TEXT_H
#define ECHOPROBE_BUSMETER_USUAL_TEXT_H

#include <linux/can.h>

#include <cstddef>

namespace busmeter {

// Bytes read from the start of a text, whatever its length: all of them
// must be readable. What stands behind the text's length is read but has no
// say in the result.
constexpr std::size_t USUAL_TEXT_READ = 25;

// CAN_MTU with *frame as parse_canframe gives it (all 72 bytes) when the
// text of length bytes is of one of the two shapes above; 0, with *frame
// unspecified, for any other text (a remote request, dots, FD data, a fault)
// and on hosts without SSE2: the general parser then reads it.
int read_usual_text(const char *text, std::size_t length, struct canfd_frame *frame);

} // namespace busmeter

#endif

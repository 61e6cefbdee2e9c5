// busmeter: which format a log is in, told by its first bytes (after any
// gzip or xz around it), never by its name.
//
//   pcap     the magic number A1B2C3D4 (microseconds) or A1B23C4D
//            (nanoseconds), in either byte order
//   pcapng   a section header block, 0A0D0D0A
//   BLF      "LOGG"
//   ASC      a first line that is not blank and starts with "date ", "base ",
//            "//", "Begin Triggerblock" or "no internal events logged" /
//            "internal events logged" (Vector's header lines, any case)
//   compact  anything else: lines of "(time) name frame", read as today
#ifndef ECHOPROBE_BUSMETER_LOG_FORMAT_H
#define ECHOPROBE_BUSMETER_LOG_FORMAT_H

#include <cstddef>

namespace busmeter {

enum class log_format { compact, pcap, pcapng, asc, blf };

// The bytes looked at: more than any magic number and an ASC header line.
constexpr std::size_t FORMAT_HEAD = 256;

// The format of a log whose first length bytes (at most FORMAT_HEAD, fewer
// for a shorter log) are head.
log_format detect_log_format(const unsigned char *head, std::size_t length);

const char *format_name(log_format format);

} // namespace busmeter

#endif

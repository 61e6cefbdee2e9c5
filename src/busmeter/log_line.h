// busmeter: lines of a log, and what one line says.
//
//   (1700000000.123456) can0 123#DEADBEEF [anything]
//
// A timestamp in parentheses, seconds with a fraction of 1 to 9 digits; one
// space; an interface name of 1 to 15 bytes; one space; a frame in the
// compact form; after that, nothing, or a blank and text that is ignored.
#ifndef ECHOPROBE_BUSMETER_LOG_LINE_H
#define ECHOPROBE_BUSMETER_LOG_LINE_H

#include "input.h"

#include <linux/can.h>

#include <cstddef>
#include <cstdint>

namespace busmeter {

// Longer than any line a logger writes: the longest frame text (203
// characters) with its timestamp and name takes under 260 bytes.
constexpr std::size_t MAX_LINE = 1024;

enum class line_fault {
    none,
    empty,
    too_long,
    binary,
    no_timestamp,
    bad_timestamp,
    bad_interface,
    long_name,
    bad_frame,
};

// A few words for the report of a skipped line.
const char *fault_text(line_fault fault);

struct log_record {
    std::int64_t time_ns; // since the epoch
    const char *name;     // within the line, not zero-terminated
    std::size_t name_length;
    int mtu;              // CAN_MTU or CANFD_MTU, as parse_canframe tells
    struct canfd_frame frame;
};

// Reads the line of length bytes (without its line end; a carriage return
// before it is taken off here). The byte after the frame text is a zero
// for the frame parser while it reads, so line[length] must be writable.
//
// The fields are read first and the bytes checked for binary ones only where
// no field's own test looks at them (the frame text, which the parser may
// read only in part, and the text after it); a line that fails a test is
// scanned whole, so that binary bytes are named as the fault wherever they
// stand.
line_fault parse_log_line(char *line, std::size_t length, log_record *out);

// parse_log_line in its two steps, for a caller that may know the frame of a
// text already: the timestamp and name into *out and where the frame text
// stands; then the frame from that text.
line_fault read_log_fields(char *line, std::size_t length, log_record *out, char **text,
                           std::size_t *text_length);
line_fault parse_log_frame(const char *line, std::size_t length, char *text,
                           std::size_t text_length, log_record *out);

// ---------------------------------------------------------------------------
// Lines out of an input, through one fixed buffer.

constexpr std::size_t READ_BUFFER = std::size_t{1} << 20;

enum class next_line { line, too_long, end, failed };

struct line_reader {
    input_file *in;
    std::size_t pos; // start of the next line in buf
    std::size_t len; // bytes in buf
    bool input_end;
    std::uint64_t line_number; // of the line last returned
    // Room for the zero after a last line without a line end, for the line
    // end search, which reads 16 bytes at a time, and for the frame memo,
    // which reads a frame text as FRAME_TEXT_ROOM bytes: both past len.
    alignas(16) char buf[READ_BUFFER + 64];
};

void start_lines(line_reader *reader, input_file *in);

// The next line, without its line end, in *line and *length; line[*length]
// is writable. A line longer than MAX_LINE is passed over up to its end and
// returned as too_long. failed: the input failed (see in->error).
next_line read_line(line_reader *reader, char **line, std::size_t *length);

} // namespace busmeter

#endif

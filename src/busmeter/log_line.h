// busmeter: lines of a log, and what one line says.
//
//   (1700000000.123456) can0 123#DEADBEEF [anything]
//
// A timestamp in parentheses, seconds with a fraction of 1 to 9 digits; one
// space; an interface name of 1 to 15 bytes; one space; a frame in the
// compact form; after that, nothing, or a blank and text that is ignored.
// This is the reading of every line (the reference the fast path of
// usual_lines.h is held to), and the reader of lines out of an input.
#ifndef ECHOPROBE_BUSMETER_LOG_LINE_H
#define ECHOPROBE_BUSMETER_LOG_LINE_H

#include "input.h"

#include <linux/can.h>

#include <cstddef>
#include <cstdint>

namespace busmeter {

// The latest time a log's timestamp may stand for, in nanoseconds since the
// epoch (in 2262): seconds up to INT64_MAX / 10^9 - 1, and their fraction.
constexpr std::int64_t MAX_LOG_TIME_NS = (INT64_MAX / 1000000000 - 1) * 1000000000 + 999999999;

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
// before it is taken off here); nothing past them is read or written.
//
// The fields are read first and the bytes checked for binary ones only where
// no field's own test looks at them (the frame text, which the parser may
// read only in part, and the text after it); a line that fails a test is
// scanned whole, so that binary bytes are named as the fault wherever they
// stand.
line_fault parse_log_line(const char *line, std::size_t length, log_record *out);

// ---------------------------------------------------------------------------
// Lines out of an input, through one buffer.

// The buffer's size for one log read alone; logs read together (merged by
// time) have a smaller one each, so that memory stays about the same.
constexpr std::size_t READ_BUFFER = std::size_t{1} << 20;
constexpr std::size_t MIN_READ_BUFFER = std::size_t{64} << 10;

// Bytes of room behind the buffer's bytes that may be read (never taken):
// the fast path reads a window of a line ahead, and 16-byte blocks.
constexpr std::size_t READ_ROOM = 128;

enum class next_line { line, too_long, end, failed };

// The seconds of the last usual timestamp (see usual_lines.h), as its ten
// digits and as a number: lines of the same second, most of them, need only
// their fraction read.
struct seconds_memo {
    bool known; // false: no timestamp read yet
    std::uint64_t digits; // bytes 1 to 8 of the line as a word
    std::uint64_t tail;   // bytes 9 and 10
    std::int64_t ns;
};

struct line_reader {
    input_file *in;
    // The bytes not yet taken: the next line starts at next.
    char *next;
    char *end;
    bool input_end;
    std::uint64_t line_number; // of the line last taken
    char *buf;                 // capacity bytes and READ_ROOM behind them, allocated
    std::size_t capacity;
    seconds_memo seconds;      // for the fast path
};

// Starts reading lines from in with a buffer of capacity bytes; false when
// it cannot be had.
bool start_lines(line_reader *reader, input_file *in, std::size_t capacity);

// The next line, without its line end, in *line and *length. A line longer
// than MAX_LINE is passed over up to its end and returned as too_long.
// failed: the input failed (see in->error); the line begun is not returned.
next_line read_line(line_reader *reader, char **line, std::size_t *length);

// More bytes behind those not yet taken, which stay (input_end set at the
// input's end); false when the input failed (see in->error).
bool more_bytes(line_reader *reader);

void stop_lines(line_reader *reader);

} // namespace busmeter

#endif

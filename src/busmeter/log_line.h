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
#include "mapped_input.h"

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
// The usual line: a timestamp of the usual form, and the rest as a whole.
//
// Nearly every line of a log starts the same way, "(" ten digits "." six
// digits ") ", and is, after that, the same as a line before it: the same
// interface, the same frame text. read_usual_line reads and checks such a
// timestamp and finds the line's end, and leaves the rest (its "tail": name,
// frame text and whatever follows, up to the line end) as bytes: a caller
// that has seen the same tail on a line read whole before knows what it says.

// The bytes looked at for a usual line, all of which must be readable from
// its start, and FRAME_TEXT_ROOM bytes more behind them for the frame memo.
constexpr std::size_t USUAL_WINDOW = 64;

// Where a usual line's tail starts: after "(1700000000.123456) ".
constexpr std::size_t USUAL_TAIL_AT = 20;

struct usual_line {
    char *line;
    std::size_t length; // through the line end: the next line starts there
    std::int64_t time_ns;
    const char *tail;   // at USUAL_TAIL_AT
    std::size_t tail_length; // up to the line end, a carriage return included
};

// The seconds of the last usual timestamp, as its ten digits and as a
// number: lines of the same second, most of them, need only their fraction
// read.
struct seconds_memo {
    bool known; // false: no timestamp read yet
    std::uint64_t digits; // bytes 1 to 8 of the line as a word
    std::uint64_t tail;   // bytes 9 and 10
    std::int64_t ns;
};

// True with *out filled when the line at p starts with a usual timestamp and
// a space, and ends within USUAL_WINDOW bytes with a tail of at least one
// byte: then read_log_fields reads the same time from it, and what it reads
// of the rest of the line depends on the tail's bytes alone. False says
// nothing of the line but that it is not one. *seconds is read and kept up
// to date.
bool read_usual_line(char *p, seconds_memo *seconds, usual_line *out);

// parse_log_line of the line of a usual_line (without its line end), with
// the same result, in fewer steps where it can: a tail of printable bytes
// and spaces alone, which has no binary byte, is read from one look at its
// bytes.
line_fault read_usual_frame(const usual_line &usual, log_record *out);

// A name that a usual line's tail may start with, as the tail's first 16
// bytes look when it does: the name, a space, and whatever follows.
struct usual_name {
    std::uint64_t bytes[2]; // the name and the space, zeros behind them
    std::uint64_t kept[2];  // all ones over the name and the space
    std::size_t length;     // the name's; 0: no name, none matches
};

// The usual_name of a name of 1 to MAX_NAME bytes (0 for none).
void set_usual_name(usual_name *out, const char *name, std::size_t length);

// read_usual_frame's record, in fewer steps, of a usual line whose tail is
// the name, a space, and a frame text that read_usual_text takes whole, up
// to the line end: true then. False, with *out unspecified, for any other
// line, which read_usual_frame then reads.
bool read_named_usual_frame(const usual_line &usual, const usual_name &name, log_record *out);

// ---------------------------------------------------------------------------
// Lines out of an input: straight out of the file's mapping where it is
// mapped (see mapped_input.h), else through one fixed buffer.

constexpr std::size_t READ_BUFFER = std::size_t{1} << 20;

// A mapped file's lines are served from the mapping up to this many bytes
// before its end, the rest from the buffer: the reader reads past its own
// end (see buf), and a file's mapping holds nothing past the file.
constexpr std::size_t MAPPED_TAIL = 4096;

enum class next_line { line, too_long, end, failed };

struct line_reader {
    input_file *in;
    // The bytes not yet taken, in buf or in the mapped file (where end is
    // that of the bytes served so far): the next line starts at next.
    char *next;
    char *end;
    bool input_end;
    std::uint64_t line_number; // of the line last returned
    seconds_memo seconds;
    mapped_input map; // base null: reading into buf
    // Room for the zero after a last line without a line end, for the line
    // end search, which reads 16 bytes at a time, and for the frame memo,
    // which reads a frame text as FRAME_TEXT_ROOM bytes: both past end.
    alignas(16) char buf[READ_BUFFER + 64];
};

// Starts reading lines from in; the file is mapped where it can be.
void start_lines(line_reader *reader, input_file *in);

// The next line when it is a usual one and the bytes hold a window of it
// (see read_usual_line), counted as read_line counts lines; false leaves the
// reader as it was, for read_line.
bool next_usual_line(line_reader *reader, usual_line *out);

// The next line, without its line end, in *line and *length; line[*length]
// is writable. A line longer than MAX_LINE is passed over up to its end and
// returned as too_long. failed: the input failed (see in->error).
next_line read_line(line_reader *reader, char **line, std::size_t *length);

// Gives back what the reader holds of its input (a mapping), before the
// input is closed.
void stop_lines(line_reader *reader);

} // namespace busmeter

#endif

// busmeter's fast path: the usual lines of a text log, counted straight into
// the meter.
//
// Nearly every line of a log starts the same way, "(" ten digits "." six
// digits ") ", and is, after that, the same as a line before it: the same
// interface, the same frame text. Such a line's timestamp is read in a look
// at its bytes, its end found within a window of them, and the rest (its
// "tail": name, frame text and whatever follows, up to the line end) looked
// up in a memo of the tails counted before, which gives its interface and
// its measured frame. A new tail is read in a look too where it can be, and
// goes through the frame checks of every way of reading (frame_check.h).
//
// The fast path counts a line only where the plain way (source.h: every
// line read whole, then its log's clock, the merge, place_frame) would count
// it the same: a good line, near its log's clock with nothing held, before
// the next frame of any other log, in the meter's usual window. Any other
// line it leaves where it is, for the plain way, which reports it if it is
// bad: so the two ways print the same, byte for byte (--reference takes the
// plain way alone, for a check).
#ifndef ECHOPROBE_BUSMETER_USUAL_LINES_H
#define ECHOPROBE_BUSMETER_USUAL_LINES_H

#include "frame_check.h"
#include "frame_memo.h"
#include "log_line.h"
#include "source.h"

#include <cstddef>
#include <cstdint>

namespace busmeter {

// The fast path's own memory, for every log of a run.
struct usual_reading {
    frame_memo tails; // each entry's hint holds the interface and the identifier's place
    // Where the tails of a log rarely come again (a busy bus whose every
    // frame carries a changing signal), the memo is left out for a while.
    std::uint64_t lines_from; // the line count the misses are counted from
    std::uint64_t misses;
    std::uint32_t resting;    // lines left without the memo
    int named_interface;      // the interface of last_name, or -1
    struct usual_name_words {
        std::uint64_t bytes[2];
        std::uint64_t kept[2];
        std::size_t length;
    } last_name;
};

void start_usual_reading(usual_reading *u);

// What the fast path counts into.
struct usual_counts {
    meter *m;
    frame_checks *checks;
    std::uint64_t *lines;
    std::uint64_t *frames;
};

// The entry point: counts the usual lines at the source's position, as long
// as they come and may be counted here, each ending before until_ns (the next
// frame of the other logs read with it). Returns at the first line that is
// not one, left for the plain way.
void count_usual_lines(usual_reading *u, const usual_counts &c, log_source *s,
                       std::int64_t until_ns);

// ---------------------------------------------------------------------------
// Its steps, for the tests.

// The bytes looked at for a usual line, all of which must be readable from
// its start, and FRAME_TEXT_ROOM bytes more behind them for the memo.
constexpr std::size_t USUAL_WINDOW = 64;
static_assert(USUAL_WINDOW + FRAME_TEXT_ROOM <= READ_ROOM);

// Where a usual line's tail starts: after "(1700000000.123456) ".
constexpr std::size_t USUAL_TAIL_AT = 20;

struct usual_line {
    const char *line;
    std::size_t length; // through the line end: the next line starts there
    std::int64_t time_ns;
    const char *tail;   // at USUAL_TAIL_AT
    std::size_t tail_length; // up to the line end, a carriage return included
};

// True with *out filled when the line at p starts with a usual timestamp and
// a space, and ends within USUAL_WINDOW bytes with a tail of at least one
// byte: then parse_log_line reads the same time from it, and what it reads
// of the rest of the line depends on the tail's bytes alone. False says
// nothing of the line but that it is not one. *seconds is read and kept up
// to date.
bool read_usual_line(const char *p, seconds_memo *seconds, usual_line *out);

// parse_log_line of the line of a usual_line (without its line end), with
// the same result, in fewer steps where it can: a tail of printable bytes
// and spaces alone, which has no binary byte, is read from one look at its
// bytes.
line_fault read_usual_frame(const usual_line &usual, log_record *out);

// A name that a usual line's tail may start with, as the tail's first 16
// bytes look when it does: the name, a space, and whatever follows.
using usual_name = usual_reading::usual_name_words;

// The usual_name of a name of 1 to MAX_NAME bytes (0 for none).
void set_usual_name(usual_name *out, const char *name, std::size_t length);

// read_usual_frame's record, in fewer steps, of a usual line whose tail is
// the name, a space, and a frame text that read_usual_text takes whole, up
// to the line end: true then. False, with *out unspecified, for any other
// line, which read_usual_frame then reads.
bool read_named_usual_frame(const usual_line &usual, const usual_name &name, log_record *out);

} // namespace busmeter

#endif

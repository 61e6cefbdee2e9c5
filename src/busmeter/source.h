// busmeter: a log being read, as a source of frames.
//
// Every kind of log is a source of frame records: a timestamp in
// nanoseconds since the epoch (the end of the frame's reception), the name
// of the interface, the frame as parse_canframe gives it and its mtu
// (CAN_MTU or CANFD_MTU), and where in the file it stands, for reports.
// Each record passes the frame checks (frame_check.h) and then the log's own
// clock (log_clock.h), which holds back what a logger's faulty clock
// stamped; the run merges the sources' frames by time (log_run.h).
//
// The kind is chosen by the file's content, once its compression (gzip,
// xz) is undone (log_format.h): text logs of compact frames (log_line.h),
// read line by line with the fast path beside them (usual_lines.h); or
// pcap, pcapng, Vector ASC and BLF logs, each through its reader
// (log_reader.h), whose records take the same checks, clock and merge.
#ifndef ECHOPROBE_BUSMETER_SOURCE_H
#define ECHOPROBE_BUSMETER_SOURCE_H

#include "frame_check.h"
#include "input.h"
#include "log_clock.h"
#include "log_format.h"
#include "log_line.h"

#include <cstddef>
#include <cstdint>

namespace busmeter {

struct format_reading;
struct skip_tally;

// text: lines of compact frames. records: a log of another format, read
// by its reader.
enum class source_kind { text, records };

// What becomes of what a source reads besides its frames: bad lines (or
// records) said and counted by the run, and lines (records) counted as read.
// unit is null for a line of a text log (reported FILE:LINE), else what the
// position counts ("record", "block", "object"); position 0 is the file as
// a whole.
struct source_reports {
    void (*bad_line)(void *context, const char *where, const char *unit, std::uint64_t position,
                     const char *why);
    void *context;
    std::uint64_t *lines;
};

struct log_source {
    const char *where; // as reports name it: the path, or "standard input"
    input_file in;
    source_kind kind;
    log_format format;
    line_reader reader; // text
    format_reading *other; // the others: their reader, allocated when opened
    std::size_t pipe_bytes; // their records read ahead in a thread through a ring of so
                            // many bytes (record_pipe.h); 0: read in place
    bool reading;          // begun
    log_clock clock;
    source_reports *reports;
    bool ended;  // the input has no more records
    bool failed; // it ended on a fault: in.error, at stop_unit stop_position
    // Where a failed log stopped: for a text log, after line stop_position
    // (stop_unit null); for the others, at that record, block, line or object,
    // which could not be read.
    const char *stop_unit;
    std::uint64_t stop_position;
};

// Opens path ("-" for standard input) as a source, its format told by its
// first bytes; a text log gets a read buffer of buffer bytes, a log of
// another format its reader, whose records are read ahead in a thread of
// their own through a ring of pipe_bytes from the first frame asked for
// (with 0, the plain way, they are read when asked). False, with the reason in s->in.error, when it
// cannot be (no file, no memory, the header of a capture or BLF log that
// cannot be read).
bool open_source(log_source *s, const char *path, std::size_t buffer, std::int64_t interval_ns,
                 unsigned xz_threads, std::size_t pipe_bytes, source_reports *reports);

// The next frame of the source as its clock passes it on, and whether the
// clock was set back to it (the meter is to start anew); false at its end
// (s->failed tells whether it failed). Bad lines are reported on the way.
bool next_frame(log_source *s, frame_checks *checks, checked_frame *frame, bool *step_back);

// What a log of another format passed over, by kind (null for a text log),
// and its CAN FD frames without the FDF flag (see can_capture.h).
const skip_tally *source_skips(const log_source &s);
std::uint64_t source_fd_without_fdf(const log_source &s);

// The plural of what a log of another format counts ("records", "lines",
// "blocks", "objects").
const char *source_units(const log_source &s);

void close_source(log_source *s);

} // namespace busmeter

#endif

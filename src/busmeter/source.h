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
// xz) is undone: today text logs of compact frames (log_line.h). Another
// reader plugs in as one more source_kind, told apart in open_source and read
// in next_record, yielding the same records.
#ifndef ECHOPROBE_BUSMETER_SOURCE_H
#define ECHOPROBE_BUSMETER_SOURCE_H

#include "frame_check.h"
#include "input.h"
#include "log_clock.h"
#include "log_line.h"

#include <cstddef>
#include <cstdint>

namespace busmeter {

enum class source_kind { text };

// What becomes of what a source reads besides its frames: bad lines said and
// counted by the run, and lines counted as read.
struct source_reports {
    void (*bad_line)(void *context, const char *where, std::uint64_t line, const char *why);
    void *context;
    std::uint64_t *lines;
};

struct log_source {
    const char *where; // as reports name it: the path, or "standard input"
    input_file in;
    source_kind kind;
    line_reader reader;
    log_clock clock;
    source_reports *reports;
    bool ended;  // the input has no more records
    bool failed; // it ended on a fault: in.error, after reader.line_number
};

// Opens path ("-" for standard input) as a source with a read buffer of
// buffer bytes. False, with the reason in s->in.error, when it cannot be.
bool open_source(log_source *s, const char *path, std::size_t buffer, std::int64_t interval_ns,
                 unsigned xz_threads, source_reports *reports);

// The next frame of the source as its clock passes it on, and whether the
// clock was set back to it (the meter is to start anew); false at its end
// (s->failed tells whether it failed). Bad lines are reported on the way.
bool next_frame(log_source *s, frame_checks *checks, checked_frame *frame, bool *step_back);

void close_source(log_source *s);

} // namespace busmeter

#endif

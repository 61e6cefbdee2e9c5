// busmeter: a run of the meter, over logs or live: the figures, their
// reports, and the logs read together, merged by time.
//
// The logs of a run are read at once, each as a source of frames (source.h)
// with a read buffer of its own, and their frames counted in the order of
// their timestamps (the smallest first; of equal ones, the file named first),
// so that logs of the same period (one per bus, say) add up as one; a log
// whose lines go back is held to its own clock. Memory stays the same
// however long the logs are: each is streamed.
#ifndef ECHOPROBE_BUSMETER_LOG_RUN_H
#define ECHOPROBE_BUSMETER_LOG_RUN_H

#include "accounting.h"
#include "frame_check.h"
#include "options.h"
#include "report.h"
#include "source.h"
#include "svg_chart.h"
#include "usual_lines.h"

#include <cstdint>
#include <cstdio>

namespace busmeter {

// Skipped lines reported one by one; the rest are counted.
constexpr std::uint64_t REPORTED_LINES = 10;

struct metering {
    options opts;
    meter m;
    report r;
    chart *c;  // or null
    bool live;
    FILE *err;
    read_totals totals;
    std::uint64_t reported;
    frame_checks checks;
    source_reports reports;
    usual_reading usual;
    log_source sources[MAX_FILES];
    std::size_t source_count;
};

// Ready for a run of o: the figures to out, what is wrong to err, the chart
// into c when not null.
void start_metering(metering *r, const options &o, FILE *out, FILE *err, chart *c);

// A line (or record) that is not counted, reported (the first
// REPORTED_LINES) and counted. unit: null for a line (FILE:LINE), else what
// line counts ("record", "block", "object": FILE: record N); line 0 is the
// file as a whole.
void skip_line(metering *r, const char *where, const char *unit, std::uint64_t line,
               const char *what);
// The same, said but not counted as skipped.
void report_line(metering *r, const char *where, const char *unit, std::uint64_t line,
                 const char *what);

// A frame that passed its checks into the meter; false when it lies too far
// behind (said and counted).
bool place(metering *r, const checked_frame &f);

// Every log of the options (standard input when none is named), merged by
// time, into the meter; closed at the end. False when the run could not be
// made whole: a log that cannot be opened (nothing read then), or one that
// failed part way (what was read before counts).
bool read_logs(metering *r);

// The summary, and the count of lines not shown; then the exit status (0,
// 1 or 2) for a run that was complete or not.
void report_end(metering *r);
int exit_status(const metering &r, bool complete);

} // namespace busmeter

#endif

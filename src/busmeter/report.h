// busmeter: the figures as text: plain columns for people, CSV and JSON lines
// for machines (their forms are fixed; see busmeter.1).
#ifndef ECHOPROBE_BUSMETER_REPORT_H
#define ECHOPROBE_BUSMETER_REPORT_H

#include "accounting.h"
#include "record_reader.h"
#include "options.h"

#include <cstdint>
#include <cstdio>

namespace busmeter {

// A log that failed part way (corrupt compressed data, a read error, a
// capture or BLF log cut short): after which of its lines, or at which of
// its records, and why.
struct stopped_log {
    const char *where;
    const char *unit;     // null: a text log, through line after; else "record",
                          // "line", "block" or "object": at that one, which could not be read
    std::uint64_t after;  // the line, or the record stopped at
    char why[160];
};

// What a log of another format passed over, not frames, by kind.
struct passed_log {
    const char *where;
    const char *units; // "records", "lines", "blocks", "objects"
    skip_tally tally;
};

// What was read, beside the figures.
struct read_totals {
    std::uint64_t lines;
    std::uint64_t frames;        // counted in an interval
    std::uint64_t skipped_lines; // not log lines, or frames that cannot be measured
    std::uint64_t behind_frames; // further behind than an interval
    std::uint64_t dropped_frames; // live: dropped by the kernel, never read
    std::uint64_t clock_steps;   // times the log's clock went back, and the meter started anew
    stopped_log stopped[MAX_FILES];
    std::size_t stopped_count;
    passed_log passed[MAX_FILES]; // the logs that passed anything over
    std::size_t passed_count;
};

struct report {
    output_form form;
    FILE *out;
    int time_digits; // fraction digits of the times shown
    bool header_done;
};

void start_report(report *r, output_form form, FILE *out, std::int64_t interval_ns);

// A time as seconds with the given fraction digits (0 to 9; more are taken
// as 9, nanoseconds being all there is), into buf (40 bytes).
void format_time(char *buf, std::int64_t ns, int digits);

// The fraction digits that show every multiple of the interval: 0, 3, 6 or 9.
int time_digits_for(std::int64_t interval_ns);

void report_interval(report *r, const interval_row &row);
void report_summary(report *r, const meter *m, const read_totals &totals);

// name as a JSON string, quotes included, or as a CSV field.
void put_json_string(FILE *out, const char *name);
void put_csv_field(FILE *out, const char *name);

} // namespace busmeter

#endif

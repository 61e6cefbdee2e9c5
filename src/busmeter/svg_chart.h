// busmeter: the load over time as an SVG chart, drawn here without any
// plotting library. The points are kept in fixed room: when a run has more
// intervals than CHART_POINTS, neighbouring points are merged pairwise and
// each point stands for twice as many intervals (the mean of their loads).
#ifndef ECHOPROBE_BUSMETER_SVG_CHART_H
#define ECHOPROBE_BUSMETER_SVG_CHART_H

#include "accounting.h"
#include "options.h"

#include <cstddef>
#include <cstdint>

namespace busmeter {

constexpr std::size_t CHART_POINTS = 2048;

struct chart_point {
    double load_sum;
    double worst_sum;
    std::uint32_t count; // intervals in the sums; 0: no point
};

struct chart {
    bool started;
    std::int64_t first_interval;
    std::int64_t step;    // intervals a point stands for
    std::size_t points;   // in use, in every series
    std::size_t series_count;
    chart_point series[MAX_INTERFACES][CHART_POINTS];
};

void start_chart(chart *c);

// Where the chart goes. A regular file (or a new one) is written as a new
// file beside it, in the same folder, and renamed over it only once the
// chart is whole: the file named is never left half written, and a run that
// fails before the end leaves it as it was. A target of another kind (a
// device, a pipe: /dev/stdout) is written in place.
struct chart_file {
    const char *path;
    bool in_place;
    int fd;              // the new file, or -1
    unsigned mode;       // its permissions once renamed: the old file's, or a new one's
    char temporary[4096];
};

// Opens the way to path before anything is read. False, with the reason in
// why, when path is one of the inputs (the same file, by device and inode)
// or standard input's file, or when no file can be made beside it.
bool open_chart_file(chart_file *f, const char *path, const char *const *inputs,
                     std::size_t input_count, char *why, std::size_t why_size);

// Gives up the new file, if any (the run did not get to its chart).
void discard_chart_file(chart_file *f);

// A closed interval of the interface with the given index in the meter.
void chart_add(chart *c, const meter *m, const interval_row &row);

// Writes the chart to the file opened for it, and renames it over the
// target; false with the reason in why when it cannot (the new file removed).
bool write_chart(const chart *c, const meter *m, chart_file *f, char *why, std::size_t why_size);

} // namespace busmeter

#endif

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

// A closed interval of the interface with the given index in the meter.
void chart_add(chart *c, const meter *m, const interval_row &row);

// Writes the chart to path; false with the reason in why when it cannot.
bool write_chart(const chart *c, const meter *m, const char *path, char *why,
                 std::size_t why_size);

} // namespace busmeter

#endif

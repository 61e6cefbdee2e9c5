// busmeter: the exact load of CAN buses, per interface and interval, from
// logs of timestamped compact frames or live from an interface. Each frame's
// bits come from bitmeter's exact count (and its worst case beside it), those
// of a CAN FD frame's data phase at the data bit rate; nothing is estimated.

#include "link_rates.h"
#include "live.h"
#include "log_run.h"
#include "options.h"
#include "svg_chart.h"

#include <linux/can.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#ifndef ECHOPROBE_VERSION
#error "ECHOPROBE_VERSION is the project's version, given by the build"
#endif

namespace {

using namespace busmeter;

constexpr int STATUS_ALL_READ = 0;
constexpr int STATUS_NOT_RUN = 2;

// Live: an interval closes this long after its end, for the frames read
// just after it with a timestamp within it; and the longest frame's time
// more, for those that ended after it but began within it.
constexpr std::int64_t LIVE_GRACE_NS = 50000000;

// Static: the meter, the logs' sources and the chart are fixed and large.
metering m_run;
chart m_chart;

std::int64_t live_grace()
{
    return LIVE_GRACE_NS + m_run.m.longest_frame_ns;
}

// The live interface's rates: given, else read from the link; false when
// there are none (said on stderr).
bool live_rates(const char *name, std::uint64_t *nominal, std::uint64_t *data)
{
    const options &o = m_run.opts;
    *nominal = rate_for(o.nominal, o.nominal_count, name);
    *data = rate_for(o.data, o.data_count, name);
    if (*nominal != 0)
        return true;
    char why[200] = "";
    std::uint64_t link_data = 0;
    if (!read_link_rates(name, nominal, &link_data, why, sizeof why) || *nominal == 0) {
        std::fprintf(stderr, "busmeter: %s: no bit rate read (%s): give -b BPS\n", name,
                     why[0] ? why : "the link has none");
        return false;
    }
    if (*data == 0)
        *data = link_data;
    return true;
}

// What a live event does to the run; false when it ends it, with *stopped
// the time it ended at (0 when it failed).
bool on_live_event(live_event event, const char *name, std::int64_t end, std::int64_t time_ns,
                   const struct canfd_frame &frame, int mtu, std::int64_t *stopped)
{
    switch (event) {
    case live_event::frame: {
        // Received after -w's end: the run is over.
        if (end && time_ns >= end) {
            *stopped = end;
            return false;
        }
        checked_frame checked;
        char why[160];
        if (!check_frame(&m_run.checks, name, std::strlen(name), time_ns, frame, mtu, &checked,
                         why, sizeof why)) {
            skip_line(&m_run, name, nullptr, 0, why);
            return true;
        }
        checked.where = name;
        checked.unit = nullptr;
        checked.line = 0;
        place(&m_run, checked);
        return true;
    }
    case live_event::tick:
        if (end && time_ns >= end) {
            *stopped = end;
            return false;
        }
        advance_time(&m_run.m, time_ns, live_grace());
        return true;
    case live_event::stop:
        *stopped = realtime_ns();
        return false;
    case live_event::failed:
        return false;
    }
    return false;
}

// Live until a signal or -w; false when it could not be run.
bool read_live()
{
    const char *name = m_run.opts.live_interface;
    char why[200];
    static live_socket s;
    if (!open_live(&s, name, why, sizeof why)) {
        std::fprintf(stderr, "busmeter: %s: %s\n", name, why);
        close_live(&s);
        return false;
    }
    std::uint64_t nominal;
    std::uint64_t data;
    if (!live_rates(name, &nominal, &data)) {
        close_live(&s);
        return false;
    }

    catch_stop_signals();
    // Intervals from the start of the run: the first is a whole one.
    const std::int64_t start = realtime_ns();
    start_meter(&m_run.m, m_run.opts.interval_ns, start, m_run.m.sink, m_run.m.sink_context);
    m_run.m.live = true;
    add_interface(&m_run.m, name, std::strlen(name), nominal, data);
    advance_time(&m_run.m, start, live_grace());
    const std::int64_t end = m_run.opts.duration_ns ? start + m_run.opts.duration_ns : 0;
    std::int64_t stopped = 0;
    struct canfd_frame frame {};
    for (;;) {
        std::int64_t wake =
            start + (m_run.m.first_open + 1) * m_run.m.interval_ns + live_grace();
        if (end && end < wake)
            wake = end;
        int mtu = 0;
        std::int64_t time_ns = 0;
        const live_event event = next_live(&s, wake, &frame, &mtu, &time_ns, why, sizeof why);
        if (event == live_event::failed)
            std::fprintf(stderr, "busmeter: %s: %s\n", name, why);
        if (!on_live_event(event, name, end, time_ns, frame, mtu, &stopped))
            break;
    }
    m_run.totals.dropped_frames = live_dropped(&s);
    if (m_run.totals.dropped_frames)
        std::fprintf(stderr,
                     "busmeter: %s: %" PRIu64 " frames dropped by the kernel, its receive queue "
                     "full: the figures miss them\n",
                     name, m_run.totals.dropped_frames);
    close_live(&s);
    finish_meter(&m_run.m, stopped ? stopped : realtime_ns());
    return stopped != 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    switch (parse_command_line(argc, argv, &o, ECHOPROBE_VERSION)) {
    case parse_result::exit_ok:
        return STATUS_ALL_READ;
    case parse_result::usage_error:
        return STATUS_NOT_RUN;
    case parse_result::run:
        break;
    }
    static chart_file chart_out;
    const bool charting = o.svg_path != nullptr;
    if (charting) {
        char why[300];
        if (!open_chart_file(&chart_out, o.svg_path, o.files, o.file_count, why, sizeof why)) {
            std::fprintf(stderr, "busmeter: --svg %s\n", why);
            return STATUS_NOT_RUN;
        }
    }
    start_metering(&m_run, o, stdout, stderr, charting ? &m_chart : nullptr);

    bool complete = true;
    bool any = true; // a summary to show
    if (m_run.live) {
        complete = read_live();
        any = complete || m_run.m.started;
    } else {
        complete = read_logs(&m_run);
        any = complete || m_run.totals.stopped_count > 0;
    }
    if (any)
        report_end(&m_run);
    if (charting) {
        char why[300];
        if (!write_chart(&m_chart, &m_run.m, &chart_out, why, sizeof why)) {
            std::fprintf(stderr, "busmeter: --svg %s\n", why);
            complete = false;
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("busmeter: standard output");
        return STATUS_NOT_RUN;
    }
    return exit_status(m_run, complete);
}

// busmeter: logs merged by time into the meter.

#include "log_run.h"

#include "record_pipe.h"

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <cstring>

namespace busmeter {

namespace {

// Exit statuses, one scheme for every way a run ends.
constexpr int STATUS_ALL_READ = 0;
constexpr int STATUS_SKIPPED = 1; // lines skipped or frames refused, and said so
constexpr int STATUS_NOT_RUN = 2; // usage error, unreadable input

void interval_cb(void *context, const interval_row &row)
{
    auto *r = static_cast<metering *>(context);
    report_interval(&r->r, row);
    if (r->c)
        chart_add(r->c, &r->m, row);
    if (r->live)
        std::fflush(r->r.out);
}

void bad_line_cb(void *context, const char *where, const char *unit, std::uint64_t line,
                 const char *why)
{
    skip_line(static_cast<metering *>(context), where, unit, line, why);
}

// The logs' read buffers together about one READ_BUFFER.
std::size_t buffer_for(std::size_t logs)
{
    const std::size_t each = READ_BUFFER / (logs ? logs : 1);
    return each < MIN_READ_BUFFER ? MIN_READ_BUFFER : each;
}

// A frame that a log's clock passed on, and whether the clock was set back
// to it, into the meter.
void deliver(metering *r, const checked_frame &f, bool step_back)
{
    if (step_back) {
        char why[160];
        char seconds[40];
        format_time(seconds, r->m.latest_ns - f.time_ns, 6);
        (void)std::snprintf(why, sizeof why,
                            "the log's clock goes back %s s here, and the lines after it keep "
                            "to it: its intervals are measured anew from here",
                            seconds);
        ++r->totals.clock_steps;
        report_line(r, f.where, f.unit, f.line, why);
        restart_meter(&r->m);
    }
    place(r, f);
}

// The sources with a frame waiting, as a heap by that frame's time (and the
// source's order): the next to count on top.
struct merge_heap {
    std::size_t order[MAX_FILES];
    std::size_t count;
    checked_frame next[MAX_FILES];
    bool step_back[MAX_FILES];
};

bool before(const merge_heap &h, std::size_t a, std::size_t b)
{
    const std::int64_t ta = h.next[a].time_ns;
    const std::int64_t tb = h.next[b].time_ns;
    return ta < tb || (ta == tb && a < b);
}

void sift_down(merge_heap *h, std::size_t at)
{
    for (;;) {
        const std::size_t left = 2 * at + 1;
        if (left >= h->count)
            return;
        std::size_t least = left;
        if (left + 1 < h->count && before(*h, h->order[left + 1], h->order[left]))
            least = left + 1;
        if (!before(*h, h->order[least], h->order[at]))
            return;
        std::swap(h->order[least], h->order[at]);
        at = least;
    }
}

void push(merge_heap *h, std::size_t source)
{
    std::size_t at = h->count++;
    h->order[at] = source;
    while (at > 0) {
        const std::size_t up = (at - 1) / 2;
        if (!before(*h, h->order[at], h->order[up]))
            return;
        std::swap(h->order[at], h->order[up]);
        at = up;
    }
}

std::size_t pop(merge_heap *h)
{
    const std::size_t top = h->order[0];
    h->order[0] = h->order[--h->count];
    sift_down(h, 0);
    return top;
}

// A log that failed part way: said, with the line its figures hold through,
// or the record it stopped at.
void say_failed(metering *r, const log_source &s)
{
    if (s.stop_unit)
        std::fprintf(r->err,
                     "busmeter: %s: stopped at %s %" PRIu64 ": %s: the figures hold up to it\n",
                     s.where, s.stop_unit, s.stop_position, s.in.error);
    else
        std::fprintf(r->err,
                     "busmeter: %s: %s after line %" PRIu64 ": the figures hold through that "
                     "line\n",
                     s.where, s.in.error, s.stop_position);
    read_totals &t = r->totals;
    if (t.stopped_count < MAX_FILES) {
        stopped_log &stop = t.stopped[t.stopped_count++];
        stop.where = s.where;
        stop.unit = s.stop_unit;
        stop.after = s.stop_position;
        (void)std::snprintf(stop.why, sizeof stop.why, "%s", s.in.error);
    }
}

// What a log of another format passed over, kept for the summary; and its
// CAN FD frames that came without their flags, said.
void note_log_end(metering *r, const log_source &s)
{
    const std::uint64_t without_fdf = source_fd_without_fdf(s);
    if (without_fdf)
        std::fprintf(r->err,
                     "busmeter: %s: warning: %" PRIu64 " CAN FD frames without the FDF flag, "
                     "as libpcap 1.10 writes those captured on a CAN interface: their bit-rate "
                     "switch may be lost, and their data phase counted at the nominal bit "
                     "rate (tcpdump -i any keeps the flags)\n",
                     s.where, without_fdf);
    const skip_tally *skips = source_skips(s);
    read_totals &t = r->totals;
    if (skips && skips->total && t.passed_count < MAX_FILES) {
        passed_log &passed = t.passed[t.passed_count++];
        passed.where = s.where;
        passed.units = source_units(s);
        passed.tally = *skips;
    }
}

} // namespace

void start_metering(metering *r, const options &o, FILE *out, FILE *err, chart *c)
{
    r->opts = o;
    r->live = o.live_interface != nullptr;
    r->c = c;
    r->err = err;
    r->totals = read_totals{};
    r->reported = 0;
    start_meter(&r->m, o.interval_ns, 0, interval_cb, r);
    r->m.live = r->live;
    start_report(&r->r, o.form, out, o.interval_ns);
    start_frame_checks(&r->checks, &r->m, &r->opts);
    r->reports = source_reports{bad_line_cb, r, &r->totals.lines};
    start_usual_reading(&r->usual);
    r->source_count = 0;
    if (c)
        start_chart(c);
}

void report_line(metering *r, const char *where, const char *unit, std::uint64_t line,
                 const char *what)
{
    if (++r->reported > REPORTED_LINES)
        return;
    if (line == 0)
        std::fprintf(r->err, "busmeter: %s: %s\n", where, what);
    else if (unit)
        std::fprintf(r->err, "busmeter: %s: %s %" PRIu64 ": %s\n", where, unit, line, what);
    else
        std::fprintf(r->err, "busmeter: %s:%" PRIu64 ": %s\n", where, line, what);
}

void skip_line(metering *r, const char *where, const char *unit, std::uint64_t line,
               const char *what)
{
    ++r->totals.skipped_lines;
    report_line(r, where, unit, line, what);
}

bool place(metering *r, const checked_frame &f)
{
    if (!add_frame(&r->m, f.interface, f.time_ns, f.kind, f.frame.can_id, f.frame.bits)) {
        ++r->totals.behind_frames;
        report_line(r, f.where, f.unit, f.line,
                    "timestamp further behind the latest than an interval");
        return false;
    }
    ++r->totals.frames;
    return true;
}

namespace {

// Every log opened before any is read; false, said, at the first that
// cannot be.
bool open_logs(metering *r, const char *const *files, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        log_source &s = r->sources[i];
        r->source_count = i + 1;
        if (!open_source(&s, files[i], buffer_for(count), r->opts.interval_ns,
                         r->opts.xz_threads, r->opts.reference ? 0 : pipe_bytes_for(count),
                         &r->reports)) {
            std::fprintf(r->err, "busmeter: %s: %s\n", s.where, s.in.error);
            return false;
        }
    }
    return true;
}

// The logs' frames into the meter, the earliest first; each log's lines
// straight through the fast path up to the next frame of the others.
void merge_logs(metering *r, std::size_t count)
{
    static merge_heap heap;
    heap.count = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (next_frame(&r->sources[i], &r->checks, &heap.next[i], &heap.step_back[i]))
            push(&heap, i);
    const usual_counts counts{&r->m, &r->checks, &r->totals.lines, &r->totals.frames};
    while (heap.count > 0) {
        const std::size_t i = pop(&heap);
        log_source &s = r->sources[i];
        deliver(r, heap.next[i], heap.step_back[i]);
        if (!r->opts.reference && s.kind == source_kind::text)
            count_usual_lines(&r->usual, counts, &s,
                              heap.count ? heap.next[heap.order[0]].time_ns : INT64_MAX);
        if (next_frame(&s, &r->checks, &heap.next[i], &heap.step_back[i]))
            push(&heap, i);
    }
}

} // namespace

bool read_logs(metering *r)
{
    static const char *const standard_input[] = {"-"};
    const options &o = r->opts;
    const char *const *files = o.file_count ? o.files : standard_input;
    const std::size_t count = o.file_count ? o.file_count : 1;
    // A log that cannot be opened ends the run with nothing counted.
    bool complete = open_logs(r, files, count);
    if (complete) {
        merge_logs(r, count);
        for (std::size_t i = 0; i < count; ++i) {
            if (r->sources[i].failed) {
                say_failed(r, r->sources[i]);
                complete = false;
            }
            note_log_end(r, r->sources[i]);
        }
        finish_meter(&r->m, 0);
    }
    for (std::size_t i = 0; i < r->source_count; ++i)
        close_source(&r->sources[i]);
    return complete;
}

void report_end(metering *r)
{
    report_summary(&r->r, &r->m, r->totals);
    if (r->reported > REPORTED_LINES)
        std::fprintf(r->err,
                     "busmeter: %" PRIu64 " lines not counted in all, the first %" PRIu64
                     " shown\n",
                     r->reported, REPORTED_LINES);
}

int exit_status(const metering &r, bool complete)
{
    if (!complete)
        return STATUS_NOT_RUN;
    const read_totals &t = r.totals;
    return t.skipped_lines || t.behind_frames || t.dropped_frames || t.clock_steps
               ? STATUS_SKIPPED
               : STATUS_ALL_READ;
}

} // namespace busmeter

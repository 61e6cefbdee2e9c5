// busmeter: the frames of a log, read every line the plain way, checked, and
// passed on by the log's clock.

#include "source.h"

#include "report.h"

#include <cstdio>
#include <cstring>

namespace busmeter {

namespace {

// A frame of the log's clock's faults, reported as the bad line it is.
void report_clock_fault(void *context, const checked_frame &f, clock_verdict verdict,
                        std::int64_t clock_ns)
{
    const auto *reports = static_cast<const source_reports *>(context);
    const std::int64_t off = f.time_ns - clock_ns;
    const std::uint64_t magnitude =
        off < 0 ? 0 - static_cast<std::uint64_t>(off) : static_cast<std::uint64_t>(off);
    char seconds[40];
    format_time(seconds, static_cast<std::int64_t>(magnitude), 6);
    char why[160];
    if (verdict == clock_verdict::unset)
        (void)std::snprintf(why, sizeof why,
                            "timestamp %s s away from the steady lines after it (a clock not "
                            "yet set?)",
                            seconds);
    else
        (void)std::snprintf(why, sizeof why,
                            "timestamp %s s %s the log's clock, to which the lines after it do "
                            "not keep",
                            seconds, off < 0 ? "behind" : "ahead of");
    reports->bad_line(reports->context, f.where, f.line, why);
}

enum class record_step { frame, end, failed };

// The next checked frame of a text log, every line read whole; bad lines
// reported and passed over.
record_step next_text_frame(log_source *s, frame_checks *checks, checked_frame *out)
{
    for (;;) {
        char *line;
        std::size_t length;
        const next_line next = read_line(&s->reader, &line, &length);
        if (next == next_line::end)
            return record_step::end;
        if (next == next_line::failed)
            return record_step::failed;
        ++*s->reports->lines;
        const std::uint64_t number = s->reader.line_number;
        if (next == next_line::too_long) {
            s->reports->bad_line(s->reports->context, s->where, number,
                                 fault_text(line_fault::too_long));
            continue;
        }
        log_record record;
        const line_fault fault = parse_log_line(line, length, &record);
        if (fault != line_fault::none) {
            s->reports->bad_line(s->reports->context, s->where, number, fault_text(fault));
            continue;
        }
        char why[160];
        if (!check_frame(checks, record.name, record.name_length, record.time_ns, record.frame,
                         record.mtu, out, why, sizeof why)) {
            s->reports->bad_line(s->reports->context, s->where, number, why);
            continue;
        }
        out->where = s->where;
        out->line = number;
        return record_step::frame;
    }
}

record_step next_record(log_source *s, frame_checks *checks, checked_frame *out)
{
    switch (s->kind) {
    case source_kind::text:
        return next_text_frame(s, checks, out);
    }
    return record_step::end;
}

} // namespace

bool open_source(log_source *s, const char *path, std::size_t buffer, std::int64_t interval_ns,
                 unsigned xz_threads, source_reports *reports)
{
    s->where = std::strcmp(path, "-") == 0 ? "standard input" : path;
    s->reports = reports;
    s->ended = false;
    s->failed = false;
    s->kind = source_kind::text;
    start_log_clock(&s->clock, interval_ns, report_clock_fault, reports);
    s->reader.buf = nullptr;
    if (!open_input(&s->in, path, xz_threads))
        return false;
    if (!start_lines(&s->reader, &s->in, buffer)) {
        (void)std::snprintf(s->in.error, sizeof s->in.error, "no memory for its buffer");
        return false;
    }
    return true;
}

bool next_frame(log_source *s, frame_checks *checks, checked_frame *frame, bool *step_back)
{
    for (;;) {
        if (take_ready(&s->clock, frame, step_back))
            return true;
        if (s->ended)
            return false;
        switch (next_record(s, checks, frame)) {
        case record_step::frame:
            if (passes_at_once(&s->clock, frame->time_ns)) {
                note_passed(&s->clock, frame->time_ns);
                *step_back = false;
                return true;
            }
            hold_frame(&s->clock, *frame);
            break;
        case record_step::failed:
            s->failed = true;
            [[fallthrough]];
        case record_step::end:
            s->ended = true;
            end_log_clock(&s->clock);
            break;
        }
    }
}

void close_source(log_source *s)
{
    if (s->reader.buf)
        stop_lines(&s->reader);
    close_input(&s->in);
}

} // namespace busmeter

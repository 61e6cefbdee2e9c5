// busmeter: the frames of a log, read every line (or record) the plain way,
// checked, and passed on by the log's clock.

#include "source.h"

#include "log_reader.h"
#include "record_pipe.h"
#include "report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace busmeter {

// A log of another format: its reader, and the pipe its records come by.
struct format_reading {
    log_reader reader;
    // The pipe is started with a pointer to the reader beside it, so the two must stay at one
    // address until the pipe is stopped.
    record_pipe pipe;
};

namespace {

// A frame of the log's clock's faults, reported as the bad line it is.
void report_clock_fault(void *context, const checked_frame &f, clock_verdict verdict,
                        std::int64_t clock_ns)
{
    const auto *reports = static_cast<const source_reports *>(context);
    // Negative when the frame is behind: 5 s against a clock at 8 s gives -3 s, printed as
    // "3.000000 s behind". The magnitude is taken in unsigned arithmetic, where negating the
    // smallest int64 cannot overflow.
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
    reports->bad_line(reports->context, f.where, f.unit, f.line, why);
}

// The checked frame may be used only on frame. After end or failed the log gives no further
// record.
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
        // Counted before the line is judged, so bad lines are in the total too; an end or a
        // failure is no line and has left above.
        ++*s->reports->lines;
        const std::uint64_t number = s->reader.line_number;
        if (next == next_line::too_long) {
            s->reports->bad_line(s->reports->context, s->where, nullptr, number,
                                 fault_text(line_fault::too_long));
            continue;
        }
        log_record record;
        const line_fault fault = parse_log_line(line, length, &record);
        if (fault != line_fault::none) {
            s->reports->bad_line(s->reports->context, s->where, nullptr, number, fault_text(fault));
            continue;
        }
        char why[160];
        if (!check_frame(checks, record.name, record.name_length, record.time_ns, record.frame,
                         record.mtu, out, why, sizeof why)) {
            s->reports->bad_line(s->reports->context, s->where, nullptr, number, why);
            continue;
        }
        // check_frame is not told the log or the line, so they are filled in here.
        // report_clock_fault needs them later, when the reading may have moved on.
        out->where = s->where;
        out->unit = nullptr;
        out->line = number;
        return record_step::frame;
    }
}

// What a reader's position counts, as reports name it: an ASC log's lines
// as a text log's.
const char *unit_of(const char *unit)
{
    // Null makes a report name the place as for a text log, by its line number alone.
    return std::strcmp(unit, "line") == 0 ? nullptr : unit;
}

// The next checked frame of a log of another format; bad records reported
// and passed over.
record_step next_format_frame(log_source *s, frame_checks *checks, checked_frame *out)
{
    if (!s->reading) {
        // The pipe starts with the first frame asked for, not at opening. The flag keeps it from
        // being started twice and tells close_source whether there is a pipe to stop.
        s->reading = true;
        start_pipe(&s->other->pipe, &s->other->reader, s->pipe_bytes != 0, s->pipe_bytes);
    }
    const char *unit = unit_of(log_unit(s->other->reader));
    for (;;) {
        // A reference to what the pipe holds, so all that is needed of it must be taken before the
        // loop asks for the next one.
        const piped_record &step = take_piped(&s->other->pipe);
        switch (step.step) {
        case source_step::frame:
            break;
        case source_step::bad:
            // Position 0 is the file as a whole (a BLF header's start time),
            // no record of it.
            if (step.position)
                ++*s->reports->lines;
            s->reports->bad_line(s->reports->context, s->where, unit_of(step.unit),
                                 step.position, step.reason);
            continue;
        case source_step::end:
            return record_step::end;
        case source_step::stopped:
            (void)std::snprintf(s->in.error, sizeof s->in.error, "%s", step.reason);
            // The reader's own unit is kept, not passed through unit_of: a null would make a
            // stopped ASC log be reported as a text log, whose last line was still read.
            s->stop_unit = step.unit;
            s->stop_position = step.position;
            return record_step::failed;
        }
        // Only frames get here, as bad records were counted in their own case. One that
        // check_frame then refuses is counted all the same.
        ++*s->reports->lines;
        const log_record &record = step.record;
        const std::uint64_t position = step.position;
        char why[160];
        if (!check_frame(checks, record.name, record.name_length, record.time_ns, record.frame,
                         record.mtu, out, why, sizeof why)) {
            s->reports->bad_line(s->reports->context, s->where, unit, position, why);
            continue;
        }
        out->where = s->where;
        out->unit = unit;
        out->line = position;
        return record_step::frame;
    }
}

record_step next_record(log_source *s, frame_checks *checks, checked_frame *out)
{
    switch (s->kind) {
    case source_kind::text:
        return next_text_frame(s, checks, out);
    case source_kind::records:
        return next_format_frame(s, checks, out);
    }
    return record_step::end;
}

// A log of another format's reader, over the input's bytes from its first.
bool open_format(log_source *s, const char *path)
{
    // calloc answers a lack of memory with null, which becomes the input's error text. What is
    // built in this room must be ended by a destructor call and free, not by delete.
    void *room = std::calloc(1, sizeof(format_reading));
    if (!room) {
        (void)std::snprintf(s->in.error, sizeof s->in.error, "no memory for its reader");
        return false;
    }
    s->other = new (room) format_reading;
    source_fault why;
    if (!open_log_reader(&s->other->reader, input_source(&s->in), path, &why,
                         s->pipe_bytes != 0)) {
        // The header was read from the file's first bytes: its fault is the
        // file's, wherever the reader counts it.
        (void)std::snprintf(s->in.error, sizeof s->in.error, "%s: %s",
                            format_name(s->format), why.reason);
        // Undone at once and set to null, so that close_source does not close a reader that failed
        // to open. The input is left open here.
        s->other->~format_reading();
        std::free(s->other);
        s->other = nullptr;
        return false;
    }
    return true;
}

} // namespace

bool open_source(log_source *s, const char *path, std::size_t buffer, std::int64_t interval_ns,
                 unsigned xz_threads, std::size_t pipe_bytes, source_reports *reports)
{
    s->where = std::strcmp(path, "-") == 0 ? "standard input" : path;
    s->reports = reports;
    s->ended = false;
    s->failed = false;
    s->kind = source_kind::text;
    s->format = log_format::compact;
    s->stop_unit = nullptr;
    s->stop_position = 0;
    start_log_clock(&s->clock, interval_ns, report_clock_fault, reports);
    // Set before the first return, so that close_source can tell after a failure what was started:
    // a null buf means no line buffer, a null other no format reader.
    s->reader.buf = nullptr;
    s->reader.line_number = 0;
    s->other = nullptr;
    s->pipe_bytes = pipe_bytes;
    s->reading = false;
    if (!open_input(&s->in, path, xz_threads))
        return false;
    static_assert(FORMAT_HEAD <= INPUT_HEAD);
    const unsigned char *head = nullptr;
    // Looks at the first bytes without taking them, so the reader chosen below still gets the log
    // from its start. The count goes along because a short log may have fewer than the detection
    // would like.
    const std::size_t have = peek_input(&s->in, &head);
    s->format = detect_log_format(head, have);
    if (s->format != log_format::compact) {
        s->kind = source_kind::records;
        return open_format(s, path);
    }
    // buffer serves only this way of reading, and pipe_bytes only the other formats.
    if (!start_lines(&s->reader, &s->in, buffer)) {
        (void)std::snprintf(s->in.error, sizeof s->in.error, "no memory for its buffer");
        return false;
    }
    return true;
}

// Frames the clock has ready go first; otherwise records are read, and passed on or held, until
// one can go. False means that the log has ended and the clock has nothing left. It is the same
// after a failure, so the caller must look at failed.
bool next_frame(log_source *s, frame_checks *checks, checked_frame *frame, bool *step_back)
{
    for (;;) {
        if (take_ready(&s->clock, frame, step_back))
            return true;
        // Tested after take_ready, since ending the clock can release frames it still held, and
        // these must go out before the answer is false.
        if (s->ended)
            return false;
        switch (next_record(s, checks, frame)) {
        case record_step::frame:
            // A frame that need not wait is already in the caller's place and skips the holding,
            // but the clock must still be told its time.
            if (passes_at_once(&s->clock, frame->time_ns)) {
                note_passed(&s->clock, frame->time_ns);
                *step_back = false;
                return true;
            }
            hold_frame(&s->clock, *frame);
            break;
        case record_step::failed:
            // A failure ends the log as its proper end does, so frames read before it are still
            // handed out.
            s->failed = true;
            // A text log stops after a line, so the last one read is noted; for other formats
            // next_format_frame has set the position.
            if (s->kind == source_kind::text)
                s->stop_position = s->reader.line_number;
            [[fallthrough]];
        case record_step::end:
            s->ended = true;
            end_log_clock(&s->clock);
            break;
        }
    }
}

const skip_tally *source_skips(const log_source &s)
{
    // Null for a text log, which keeps no tally. Otherwise the pointer leads into the reader and
    // must not be used after close_source.
    return s.other ? &log_skips(s.other->reader) : nullptr;
}

std::uint64_t source_fd_without_fdf(const log_source &s)
{
    return s.other ? log_fd_without_fdf(s.other->reader) : 0;
}

const char *source_units(const log_source &s)
{
    if (!s.other)
        return "lines";
    switch (s.format) {
    case log_format::pcapng:
        return "blocks";
    case log_format::asc:
        return "lines";
    case log_format::blf:
        return "objects";
    case log_format::pcap:
    case log_format::compact:
        break;
    }
    return "records";
}

void close_source(log_source *s)
{
    if (s->other) {
        // The order matters: the pipe draws on the reader and the reader on the input, so each is
        // stopped before what it reads from.
        if (s->reading)
            stop_pipe(&s->other->pipe);
        close_log_reader(&s->other->reader);
        s->other->~format_reading();
        std::free(s->other);
        s->other = nullptr;
    }
    // buf is null when the lines were never started, as for a log of another format.
    if (s->reader.buf)
        stop_lines(&s->reader);
    close_input(&s->in);
}

} // namespace busmeter

// busmeter: the exact load of CAN buses, per interface and interval, from
// logs of timestamped compact frames or live from an interface. Each frame's
// bits come from bitmeter's exact count (and its worst case beside it), those
// of a CAN FD frame's data phase at the data bit rate; nothing is estimated.

#include "accounting.h"
#include "frame_bits.h"
#include "frame_memo.h"
#include "input.h"
#include "link_rates.h"
#include "live.h"
#include "log_clock.h"
#include "log_line.h"
#include "options.h"
#include "report.h"
#include "svg_chart.h"

#include <linux/can.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#ifndef ECHOPROBE_VERSION
#error "ECHOPROBE_VERSION is the project's version, given by the build"
#endif

namespace {

using namespace busmeter;

// Exit statuses, one scheme for every way a run ends.
constexpr int STATUS_ALL_READ = 0;
constexpr int STATUS_SKIPPED = 1; // lines skipped or frames refused, and said so
constexpr int STATUS_NOT_RUN = 2; // usage error, unreadable input, missing bit rate

// Skipped lines reported one by one; the rest are counted.
constexpr std::uint64_t REPORTED_LINES = 10;

// Live: an interval closes this long after its end, for the frames read
// just after it with a timestamp within it; and the longest frame's time
// more, for those that ended after it but began within it.
constexpr std::int64_t LIVE_GRACE_NS = 50000000;


struct run_state {
    options opts;
    meter m;
    report r;
    chart c;
    bool charting;
    bool live;
    read_totals totals;
    std::uint64_t reported;
    int last_interface; // the interface of the last line, looked up first
    std::uint64_t last_name[2]; // its name, as known_interface compares it
    std::size_t last_name_length;
    usual_name last_usual_name; // the same, for read_named_usual_frame
};

// Static: the meter's identifier table and the chart are fixed and large.
run_state m_run;

std::int64_t live_grace()
{
    return LIVE_GRACE_NS + m_run.m.longest_frame_ns;
}

void interval_cb(void * /*context*/, const interval_row &row)
{
    report_interval(&m_run.r, row);
    if (m_run.charting)
        chart_add(&m_run.c, &m_run.m, row);
    if (m_run.live)
        std::fflush(m_run.r.out);
}

void report_line(const char *where, std::uint64_t line, const char *what)
{
    if (++m_run.reported > REPORTED_LINES)
        return;
    if (line)
        std::fprintf(stderr, "busmeter: %s:%" PRIu64 ": %s\n", where, line, what);
    else
        std::fprintf(stderr, "busmeter: %s: %s\n", where, what);
}

void skip_line(const char *where, std::uint64_t line, const char *what)
{
    ++m_run.totals.skipped_lines;
    report_line(where, line, what);
}

enum class counted { yes, skipped, fatal };

void set_last_interface(int index)
{
    m_run.last_interface = index;
    std::memcpy(m_run.last_name, m_run.m.interfaces[index].name, sizeof m_run.last_name);
    m_run.last_name_length = m_run.m.interfaces[index].name_length;
    set_usual_name(&m_run.last_usual_name, m_run.m.interfaces[index].name,
                   m_run.last_name_length);
}

// Whether the name (at most MAX_NAME bytes) is that of the last interface,
// compared in two words: the name is read as 16 bytes with those past its
// length cleared, as last_name keeps it; all callers have 16 bytes to read
// there.
bool is_last_interface(const char *name, std::size_t length)
{
    static constexpr unsigned char KEPT[2 * (MAX_NAME + 1)] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint64_t given[2];
    std::uint64_t kept[2];
    std::memcpy(given, name, sizeof given);
    std::memcpy(kept, KEPT + (MAX_NAME + 1) - length, sizeof kept);
    return m_run.last_interface >= 0 && length == m_run.last_name_length &&
           (given[0] & kept[0]) == m_run.last_name[0] && (given[1] & kept[1]) == m_run.last_name[1];
}

// The index of the interface of the name when it is known, else -1: the
// last one first, the others by the meter.
int known_interface(const char *name, std::size_t length)
{
    if (length > MAX_NAME)
        return -1;
    if (is_last_interface(name, length))
        return m_run.last_interface;
    const int index = find_interface(&m_run.m, name, length);
    if (index >= 0)
        set_last_interface(index);
    return index;
}

// The interface of a frame, made known with its rates when it is new; -1
// when it has none, -2 when the table is full.
int interface_of(const char *name, std::size_t length)
{
    int index = known_interface(name, length);
    if (index < 0) {
        char zname[MAX_NAME + 1];
        std::memcpy(zname, name, length);
        zname[length] = '\0';
        const options &o = m_run.opts;
        const std::uint64_t nominal = rate_for(o.nominal, o.nominal_count, zname);
        if (nominal == 0)
            return -1;
        index = add_interface(&m_run.m, name, length, nominal,
                              rate_for(o.data, o.data_count, zname));
        if (index < 0)
            return -2;
        set_last_interface(index); // a known one is the last already
    }
    return index;
}

// A parsed frame's identifier word and bits; false when it cannot be on the
// bus as it is (a CAN FD frame with the remote request flag, which CAN FD has
// not). Error frames are counted, not measured.
bool measure(const struct canfd_frame &frame, int mtu, measured_frame *out)
{
    out->can_id = frame.can_id;
    out->bits = frame_bits{};
    if (frame.can_id & CAN_ERR_FLAG)
        return true;
    return measure_frame(&frame, mtu, &out->bits);
}

// How the meter counts a frame that measure took: of those, only a classic
// remote request has the flag, so that the identifier word alone tells.
frame_kind kind_of(const measured_frame &frame)
{
    if (frame.can_id & CAN_ERR_FLAG)
        return frame_kind::error;
    return (frame.can_id & CAN_RTR_FLAG) ? frame_kind::remote : frame_kind::data;
}

const char NOT_ON_THE_BUS[] = "a CAN FD frame with the remote request flag, which CAN FD has not";

// A frame into the meter, or refused as behind (said).
counted place(int index, std::int64_t time_ns, frame_kind kind, const measured_frame &frame,
              const char *where, std::uint64_t line, identifier_hint *hint)
{
    if (!add_frame(&m_run.m, index, time_ns, kind, frame.can_id, frame.bits, hint)) {
        ++m_run.totals.behind_frames;
        report_line(where, line, "timestamp further behind the latest than an interval");
        return counted::skipped;
    }
    ++m_run.totals.frames;
    return counted::yes;
}

// Frames far from the log's clock wait there until the frames after them
// tell what they are (see log_clock.h).
log_clock m_clock;

void report_clock_fault(const pending_frame &f, clock_verdict verdict, std::int64_t clock_ns)
{
    char why[160];
    const std::int64_t off = f.time_ns - clock_ns;
    const std::uint64_t magnitude =
        off < 0 ? 0 - static_cast<std::uint64_t>(off) : static_cast<std::uint64_t>(off);
    char seconds[40];
    format_time(seconds, static_cast<std::int64_t>(magnitude), 6);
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
    skip_line(f.where, f.line, why);
}

bool meter_clock(void * /*context*/, std::int64_t *latest_ns)
{
    *latest_ns = m_run.m.latest_ns;
    return m_run.m.started;
}

void on_verdict(void * /*context*/, const pending_frame &f, clock_verdict verdict,
                std::int64_t clock_ns)
{
    switch (verdict) {
    case clock_verdict::step_back: {
        char why[160];
        char seconds[40];
        format_time(seconds, clock_ns - f.time_ns, 6);
        (void)std::snprintf(why, sizeof why,
                            "the log's clock goes back %s s here, and the lines after it keep "
                            "to it: its intervals are measured anew from here",
                            seconds);
        ++m_run.totals.clock_steps;
        report_line(f.where, f.line, why);
        restart_meter(&m_run.m);
        place(f.interface, f.time_ns, f.kind, f.frame, f.where, f.line, nullptr);
        return;
    }
    case clock_verdict::count:
        place(f.interface, f.time_ns, f.kind, f.frame, f.where, f.line, nullptr);
        return;
    case clock_verdict::outlier:
    case clock_verdict::unset:
        report_clock_fault(f, verdict, clock_ns);
        return;
    }
}

// After the last log: the frames still held told, and the intervals still
// open closed.
void end_of_logs()
{
    end_log_clock(&m_clock, meter_clock);
    finish_meter(&m_run.m, 0);
}

counted count_frame(const char *name, std::size_t name_length, std::int64_t time_ns,
                    const measured_frame &frame, const char *where, std::uint64_t line,
                    identifier_hint *hint = nullptr)
{
    // A frame whose interface has no rate, or whose data phase has none, is
    // a bad line (a name corrupted in the log, most often), not the end of
    // the run.
    char why[120];
    const int index = interface_of(name, name_length);
    if (index == -1) {
        (void)std::snprintf(why, sizeof why, "no bit rate for %.*s: give -b %.*s=BPS or -b BPS",
                            static_cast<int>(name_length), name, static_cast<int>(name_length),
                            name);
        skip_line(where, line, why);
        return counted::skipped;
    }
    if (index < 0) {
        skip_line(where, line, "more interfaces than busmeter tells apart (at most 32)");
        return counted::skipped;
    }
    const frame_kind kind = kind_of(frame);
    if (kind != frame_kind::error) {
        const interface_meter &iface = m_run.m.interfaces[index];
        if (frame.bits.exact_data > 0 && iface.data_bps == 0) {
            (void)std::snprintf(why, sizeof why,
                                "no data bit rate for %s, whose CAN FD frame switches to it: "
                                "give -d %s=BPS or -d BPS",
                                iface.name, iface.name);
            skip_line(where, line, why);
            return counted::skipped;
        }
    }
    const meter &m = m_run.m;
    if (!m_run.live && !passes_at_once(&m_clock, m.started, m.latest_ns, time_ns)) {
        // Until it is told, every frame comes here.
        suspend_usual_frames(&m_run.m);
        hold_frame(&m_clock, pending_frame{time_ns, index, kind, frame, where, line}, meter_clock);
        return counted::yes;
    }
    return place(index, time_ns, kind, frame, where, line, hint);
}

// The frame of a line read with fault, measured into *frame; false when it
// is none (said, and counted as skipped).
bool measured_record(line_fault fault, const log_record &record, const char *where,
                     std::uint64_t number, measured_frame *frame)
{
    if (fault != line_fault::none) {
        skip_line(where, number, fault_text(fault));
        return false;
    }
    if (!measure(record.frame, record.mtu, frame)) {
        skip_line(where, number, NOT_ON_THE_BUS);
        return false;
    }
    return true;
}

// The frame of a line's text, parsed and measured into *frame; false when it
// is none (said, and counted as skipped). line and length are the whole
// line's, for the report of a fault.
bool parse_and_measure(const char *line, std::size_t length, char *text, std::size_t text_length,
                       const char *where, std::uint64_t number, measured_frame *frame)
{
    log_record record;
    const line_fault fault = parse_log_frame(line, length, text, text_length, &record);
    return measured_record(fault, record, where, number, frame);
}

// Texts of earlier files are as good as this one's.
frame_memo m_memo;

// The frame of a line's text, remembered from the same text before, or
// parsed, measured and remembered; and counted. line and length are the
// whole line's, for the report of a fault.
counted count_text(const char *line, std::size_t length, char *text, std::size_t text_length,
                   const char *name, std::size_t name_length, std::int64_t time_ns,
                   const char *where, std::uint64_t number)
{
    frame_memo_key key;
    const bool keyed = frame_memo_key_of(text, text_length, &key);
    if (keyed)
        if (frame_memo_entry *known = recall_frame(&m_memo, key))
            return count_frame(name, name_length, time_ns, known->frame, where, number,
                               &known->hint);
    measured_frame fresh;
    if (!parse_and_measure(line, length, text, text_length, where, number, &fresh))
        return counted::skipped;
    if (!keyed)
        return count_frame(name, name_length, time_ns, fresh, where, number);
    frame_memo_entry *entry = remember_frame(&m_memo, key, fresh);
    return count_frame(name, name_length, time_ns, entry->frame, where, number, &entry->hint);
}

// One line of a log, of any form.
counted read_log_line(char *line, std::size_t length, const char *where, std::uint64_t number)
{
    log_record record;
    char *text;
    std::size_t text_length;
    const line_fault fault = read_log_fields(line, length, &record, &text, &text_length);
    if (fault != line_fault::none) {
        skip_line(where, number, fault_text(fault));
        return counted::skipped;
    }
    return count_text(line, length, text, text_length, record.name, record.name_length,
                      record.time_ns, where, number);
}

// Tails of usual lines counted before: a line with the same tail names the
// same interface and frame. Each entry's hint holds the interface.
frame_memo m_tails;

// Where the tails of a log rarely come again (a busy bus whose every frame
// carries a changing signal), their look-up and their remembering cost more
// than they save: the memo is then left out for a while, and tried again.
// Of TAIL_PROBE_LINES lines or more, fewer than one in TAIL_RARE found leave
// it out for the next TAIL_RESTING_LINES lines. Kept on the misses alone,
// which take the long way anyway: a line whose tail is found pays nothing.
constexpr std::uint64_t TAIL_PROBE_LINES = 4096;
constexpr std::uint64_t TAIL_RARE = 16;
constexpr std::uint32_t TAIL_RESTING_LINES = 65536;

struct tail_use {
    std::uint64_t lines_from; // the line count where the misses are counted from
    std::uint64_t misses;
    std::uint32_t resting; // lines left without the memo
};
tail_use m_tail_use;

void note_tail_missed()
{
    ++m_tail_use.misses;
    const std::uint64_t lines = m_run.totals.lines - m_tail_use.lines_from;
    if (lines < TAIL_PROBE_LINES)
        return;
    if (m_tail_use.misses * TAIL_RARE > lines * (TAIL_RARE - 1))
        m_tail_use.resting = TAIL_RESTING_LINES;
    m_tail_use.lines_from = m_run.totals.lines;
    m_tail_use.misses = 0;
}

// The case of most lines whose tail is new: a data or remote frame of the
// interface of the line before, in the usual window, with nothing held:
// counted as count_frame would count it, without its tests of what cannot be
// so then (a frame in the usual window is neither far ahead nor behind, and
// its interface has its rates). False, with nothing changed, for any other;
// *hint is then what count_frame is to start from. named: the record's name
// is known to be the last interface's.
bool count_new_usual(const log_record &record, const measured_frame &frame, bool named,
                     identifier_hint *hint)
{
    *hint = identifier_hint{};
    meter &m = m_run.m;
    const int index = m_run.last_interface;
    if (m_clock.held_count > 0 || (frame.can_id & CAN_ERR_FLAG) ||
        !(named || is_last_interface(record.name, record.name_length)) ||
        !in_usual_window(&m, index, record.time_ns))
        return false;
    if (frame.bits.exact_data > 0 && m.interfaces[index].data_bps == 0)
        return false;
    hint->interface = static_cast<std::int16_t>(index);
    add_in_usual_window(&m, index, record.time_ns, kind_of(frame), frame.bits, frame.can_id,
                        &hint->slot);
    ++m_run.totals.frames;
    return true;
}

// A usual line: when its tail is remembered, counted here (as read_log_line
// would count it, in fewer steps); else read as read_log_line reads it, and
// its tail remembered when it was counted as a frame whose identifier has
// its place.
counted count_usual(const usual_line &usual, const frame_memo_key &key, bool keyed,
                    const char *where, std::uint64_t number)
{
    frame_memo_entry *known = keyed ? recall_frame(&m_tails, key) : nullptr;
    if (known) {
        const measured_frame &frame = known->frame;
        // A tail is remembered from a data or remote frame counted on an
        // interface whose rates (which never change) it was counted at: only
        // its time is left to be looked at.
        const int index = known->hint.interface;
        if (in_usual_window(&m_run.m, index, usual.time_ns)) {
            add_in_usual_window(&m_run.m, index, usual.time_ns, kind_of(frame), frame.bits,
                                frame.can_id, &known->hint.slot);
            ++m_run.totals.frames;
            return counted::yes;
        }
    }
    if (keyed && !known)
        note_tail_missed();
    // A new tail: most often a new frame text too (a counter's next value),
    // parsed and measured here without the memo of texts.
    // Its name most often the last line's, which tells where its text is.
    log_record record;
    const bool named = read_named_usual_frame(usual, m_run.last_usual_name, &record);
    const line_fault fault = named ? line_fault::none : read_usual_frame(usual, &record);
    measured_frame frame;
    if (!measured_record(fault, record, where, number, &frame))
        return counted::skipped;
    identifier_hint hint;
    const counted line = count_new_usual(record, frame, named, &hint)
                             ? counted::yes
                             : count_frame(record.name, record.name_length, record.time_ns,
                                           frame, where, number, &hint);
    // Remembered once counted (not held) as a data or remote frame.
    if (line == counted::yes && keyed && !known && hint.interface >= 0 &&
        !(frame.can_id & CAN_ERR_FLAG)) {
        frame_memo_entry *tail = remember_frame(&m_tails, key, frame);
        tail->hint = hint;
    }
    return line;
}

// A usual line read, with the key of its tail, whose memo slot is being
// fetched.
struct ahead_line {
    usual_line usual{};
    frame_memo_key key{};
    bool keyed = false;
};

// The next usual line into *out; false, leaving the reader as it was, when
// the next line is not one. Inlined at both its calls, the loop's own steps,
// which GCC would else keep out of line.
inline __attribute__((always_inline)) bool read_ahead(line_reader *reader, ahead_line *out)
{
    if (!next_usual_line(reader, &out->usual))
        return false;
    if (m_tail_use.resting) {
        if (--m_tail_use.resting == 0)
            m_tail_use.lines_from = m_run.totals.lines;
        out->keyed = false;
        return true;
    }
    out->keyed = frame_memo_key_of(out->usual.tail, out->usual.tail_length, &out->key);
    if (out->keyed) {
        const frame_memo_entry *ways = m_tails.entries[out->key.slot];
        __builtin_prefetch(&ways[0]);
        __builtin_prefetch(&ways[1]);
    }
    return true;
}

// One log; false when the run cannot go on (its reason said on stderr).
bool read_log(const char *path)
{
    static input_file in;
    static line_reader reader;
    const char *where = std::strcmp(path, "-") == 0 ? "standard input" : path;
    if (!open_input(&in, path)) {
        std::fprintf(stderr, "busmeter: %s: %s\n", where, in.error);
        close_input(&in);
        return false;
    }
    start_lines(&reader, &in);
    bool going = true;
    while (going) {
        // The usual lines straight from the buffer, as long as they come,
        // each read a line ahead of its count: the memo slot of its tail is
        // on its way into the cache while the line before is counted: the
        // slot lies anywhere in a quarter megabyte, most often outside the
        // first-level cache, and the wait for it took as long as a count.
        ahead_line lines[2];
        ahead_line *now = &lines[0];
        ahead_line *later = &lines[1];
        bool more = read_ahead(&reader, now);
        while (more) {
            more = read_ahead(&reader, later);
            ++m_run.totals.lines;
            const std::uint64_t number = reader.line_number - (more ? 1 : 0);
            going = count_usual(now->usual, now->key, now->keyed, where, number) != counted::fatal;
            if (!going)
                break;
            std::swap(now, later);
        }
        if (!going)
            break;
        char *line;
        std::size_t length;
        const next_line next = read_line(&reader, &line, &length);
        if (next == next_line::end)
            break;
        if (next == next_line::failed) {
            // What was read before the fault is counted; the summary says
            // through which line.
            std::fprintf(stderr, "busmeter: %s: %s after line %" PRIu64
                                 ": the figures hold through that line\n",
                         where, in.error, reader.line_number);
            read_totals &t = m_run.totals;
            t.stopped_in = where;
            t.stopped_after = reader.line_number;
            (void)std::snprintf(t.stopped_why, sizeof t.stopped_why, "%s", in.error);
            going = false;
            break;
        }
        ++m_run.totals.lines;
        if (next == next_line::too_long)
            skip_line(where, reader.line_number, fault_text(line_fault::too_long));
        else if (read_log_line(line, length, where, reader.line_number) == counted::fatal)
            going = false;
    }
    stop_lines(&reader);
    close_input(&in);
    return going;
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
        measured_frame measured;
        if (!measure(frame, mtu, &measured))
            skip_line(name, 0, NOT_ON_THE_BUS);
        // The meter's copy of the name: 16 bytes to read.
        else if (count_frame(m_run.m.interfaces[0].name, std::strlen(name), time_ns, measured,
                             name, 0) ==
                 counted::fatal)
            return false;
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
    start_meter(&m_run.m, m_run.opts.interval_ns, start, interval_cb, nullptr);
    m_run.m.live = true;
    add_interface(&m_run.m, name, std::strlen(name), nominal, data);
    set_last_interface(0);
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
    switch (parse_command_line(argc, argv, &m_run.opts, ECHOPROBE_VERSION)) {
    case parse_result::exit_ok:
        return STATUS_ALL_READ;
    case parse_result::usage_error:
        return STATUS_NOT_RUN;
    case parse_result::run:
        break;
    }
    const options &o = m_run.opts;
    m_run.live = o.live_interface != nullptr;
    m_run.charting = o.svg_path != nullptr;
    static chart_file chart_out;
    if (m_run.charting) {
        char why[300];
        if (!open_chart_file(&chart_out, o.svg_path, o.files, o.file_count, why, sizeof why)) {
            std::fprintf(stderr, "busmeter: --svg %s\n", why);
            return STATUS_NOT_RUN;
        }
    }
    m_run.last_interface = -1;
    start_meter(&m_run.m, o.interval_ns, 0, interval_cb, nullptr);
    m_run.m.live = m_run.live;
    start_log_clock(&m_clock, o.interval_ns, on_verdict, nullptr);
    start_report(&m_run.r, o.form, stdout, o.interval_ns);
    if (m_run.charting)
        start_chart(&m_run.c);

    bool complete = true;
    if (m_run.live) {
        complete = read_live();
    } else {
        static const char *const standard_input[] = {"-"};
        const char *const *files = o.file_count ? o.files : standard_input;
        const std::size_t count = o.file_count ? o.file_count : 1;
        for (std::size_t i = 0; i < count && complete; ++i)
            complete = read_log(files[i]);
        end_of_logs();
    }
    if (m_run.m.started || complete)
        report_summary(&m_run.r, &m_run.m, m_run.totals);
    if (m_run.reported > REPORTED_LINES)
        std::fprintf(stderr, "busmeter: %" PRIu64 " lines not counted in all, the first %" PRIu64
                             " shown\n",
                     m_run.reported, REPORTED_LINES);
    if (m_run.charting) {
        char why[300];
        if (!write_chart(&m_run.c, &m_run.m, &chart_out, why, sizeof why)) {
            std::fprintf(stderr, "busmeter: --svg %s\n", why);
            complete = false;
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("busmeter: standard output");
        return STATUS_NOT_RUN;
    }
    if (!complete)
        return STATUS_NOT_RUN;
    return m_run.totals.skipped_lines || m_run.totals.behind_frames ||
                   m_run.totals.dropped_frames || m_run.totals.clock_steps
               ? STATUS_SKIPPED
               : STATUS_ALL_READ;
}

// busmeter: interval rows and the summary in three forms.

#include "report.h"

#include <cinttypes>
#include <cstring>

namespace busmeter {

namespace {

// Turns metered intervals and the final figures into text on one FILE, as aligned columns, CSV or
// JSON lines. start_report must come first, since it sets the form, the time digits and the header
// flag the later calls rely on. Each interval or gap then goes through report_interval, and
// report_summary closes with the interfaces, the totals, the kinds passed over and, in the plain
// form, where logs stopped. All CSV rows share the 28 columns named here and leave empty what does
// not apply, so a column added or moved here must be changed in each row's format string too.
const char CSV_HEADER[] =
    "record,interface,start,seconds,frames,error_frames,remote_frames,error_percent,"
    "remote_percent,load_percent,worst_percent,over_100,peak_load_percent,peak_start,rank,"
    "identifier,bus_seconds,lines,skipped_lines,behind_frames,worst_bus_seconds,bitrate,"
    "data_bitrate,identifiers,bus_seconds_error,file,kind,passed_over\n";

double share(std::uint64_t part, std::uint64_t whole)
{
    // As 3 of 8 gives 37.5. A whole of 0 gives 0.0, because 0 divided by 0 would print as nan,
    // which is no JSON number.
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// An identifier as the compact form writes it: 3 digits or 8.
void format_identifier(char *buf, std::size_t size, std::uint32_t key)
{
    // The flag bit picks the width, so equal numbers of the two kinds stay apart in text: 0x123
    // gives 123, and the same number with CAN_EFF_FLAG gives 00000123. The mask takes the flag off
    // before printing.
    if (key & CAN_EFF_FLAG)
        (void)std::snprintf(buf, size, "%08" PRIX32, key & CAN_EFF_MASK);
    else
        (void)std::snprintf(buf, size, "%03" PRIX32, key);
}

void plain_header(report *r)
{
    // Asked before each plain row, gaps included, so the header comes out with the first of them
    // and not at all when there are none. The plain summary does not ask for it.
    if (r->header_done)
        return;
    r->header_done = true;
    // The widths are those of the rows in report_interval and report_gap, so a width changed here
    // must be changed there as well.
    std::fprintf(r->out, "%-20s %-15s %10s %8s %8s %7s %7s\n", "start", "interface", "frames",
                 "load%", "worst%", "error%", "remote%");
}

// An interface's figures as a whole: over its own span, from its first
// frame's start to its last frame's end.
struct whole_figures {
    double seconds;       // bus time
    double worst_seconds;
    double load;          // percent of the span
    // Percent of the same span, from worst_seconds.
    double worst;
};

whole_figures whole_of(const interface_meter &iface)
{
    whole_figures w{};
    w.seconds = tally_seconds(iface, iface.total);
    w.worst_seconds = tally_worst_seconds(iface, iface.total);
    // Both loads are taken over the whole span, silent stretches included, so long silence pulls
    // the mean down: 2 s of bus time in a span of 8 s is 25 percent, however the frames lie in it.
    w.load = percent_of(w.seconds, iface.span_ns);
    w.worst = percent_of(w.worst_seconds, iface.span_ns);
    return w;
}

// How the busiest identifiers were found: "exact", or "space-saving" once an
// extended identifier's place went to another.
const char *method_of(const interface_meter &iface)
{
    // This word fills the identifiers field of the CSV and JSON summaries; the plain summary words
    // its list by the bound instead.
    return iface.identifiers.replaced ? "space-saving" : "exact";
}

// The interface's bit rates.
void plain_rates(report *r, const interface_meter &iface)
{
    // With a data bit rate of 0 the line keeps to the nominal rate, while the CSV and JSON
    // summaries write the 0 out.
    if (iface.data_bps)
        std::fprintf(r->out, "%s: bit rate %" PRIu64 " bit/s, data bit rate %" PRIu64 " bit/s\n",
                     iface.name, iface.nominal_bps, iface.data_bps);
    else
        std::fprintf(r->out, "%s: bit rate %" PRIu64 " bit/s\n", iface.name, iface.nominal_bps);
}

// The kinds a log passed over with their counts, those beyond its table as
// "other kinds".
template <typename Each>
void for_each_passed_of(const passed_log &log, Each each)
{
    for (std::size_t k = 0; k < log.tally.used; ++k)
        each(log.tally.kinds[k].what, log.tally.kinds[k].count);
    // Comes last and only when it counts something, so a log whose kinds all found a place in the
    // table shows no such entry.
    if (log.tally.other_kinds)
        each("other kinds", log.tally.other_kinds);
}

// Goes log by log in the order of totals.passed and hands the log along with each kind, so that
// the CSV and JSON forms can write one self-contained record per kind. The plain form calls
// for_each_passed_of itself, since it joins a log's kinds in one line.
template <typename Each>
void for_each_passed(const read_totals &totals, Each each)
{
    for (std::size_t i = 0; i < totals.passed_count; ++i) {
        const passed_log &log = totals.passed[i];
        for_each_passed_of(log, [&each, &log](const char *kind, std::uint64_t count) {
            each(log, kind, count);
        });
    }
}

// Writes a paragraph per interface, then the read totals, the kinds passed over and the stopped
// logs. The time buffer serves twice for an interface, first for the start of its run and then for
// its peak, so each print must come before the next format_time into it.
void plain_summary(report *r, const meter *m, const read_totals &totals)
{
    char time[40];
    char length[40];
    char span[40];
    format_time(length, m->interval_ns, time_digits_for(m->interval_ns));
    for (std::size_t i = 0; i < m->interface_count; ++i) {
        const interface_meter &iface = m->interfaces[i];
        // An interface without an interval has nothing to average and is left out, as in the CSV
        // and JSON summaries.
        if (iface.intervals == 0)
            continue;
        const tally &t = iface.total;
        const whole_figures w = whole_of(iface);
        format_time(time, iface.run_start_ns, 6);
        format_time(span, iface.span_ns, 6);
        std::fprintf(r->out,
                     "\n%s: %" PRIu64 " frames in %" PRIu64 " intervals of %s s, over %s s from %s\n",
                     iface.name, t.frames, iface.intervals, length, span, time);
        // The peak takes the digits of the interval rows and not six, so it reads like the start
        // of the row it points to: with intervals of 1 s both show whole seconds.
        format_time(time, iface.peak_start_ns, r->time_digits);
        std::fprintf(r->out,
                     "%s: mean load %.2f%% (worst case %.2f%%) over that time, peak %.2f%% at %s\n",
                     iface.name, w.load, w.worst, iface.peak_load, time);
        plain_rates(r, iface);
        std::fprintf(r->out, "%s: %" PRIu64 " error frames (%.2f%%), %" PRIu64
                             " remote requests (%.2f%%)\n",
                     iface.name, t.error_frames, share(t.error_frames, t.frames), t.remote_frames,
                     share(t.remote_frames, t.frames));
        // Frames cannot fill more than 100 percent of an interval, so such a count speaks against
        // the input and not for a busy bus. The line appears only when there is something to warn
        // of.
        if (iface.over_full > 0)
            std::fprintf(r->out,
                         "%s: %" PRIu64 " intervals above 100%% (marked !): the timestamps or "
                         "the bit rate cannot be right\n",
                         iface.name, iface.over_full);
        busiest top[TOP_IDENTIFIERS];
        const std::size_t count = busiest_identifiers(&iface.identifiers, top);
        const double bound = unplaced_bound_seconds(&iface.identifiers);
        // A bound of exactly 0.0 lets the list be called exact. Above it the wording changes: a
        // listed figure may lack what its identifier had before it got its place, and the bound
        // limits what an unlisted one may have had.
        if (count > 0 && bound == 0.0) {
            std::fprintf(r->out, "%s: busiest identifiers by bus time (exact):\n", iface.name);
        } else if (count > 0) {
            std::fprintf(r->out,
                         "%s: busiest identifiers by bus time (more extended ones than %zu "
                         "places: each figure from where it got its place, \"up to\" what it "
                         "may have had before; none unlisted had more than %.6f s):\n",
                         iface.name, EXTENDED_SLOTS, bound);
        }
        if (count > 0)
            std::fprintf(r->out, "  %4s  %-10s %12s %14s %8s\n", "rank", "identifier", "frames",
                         "bus time", "load%");
        for (std::size_t j = 0; j < count; ++j) {
            char id[16];
            format_identifier(id, sizeof id, top[j].key);
            std::fprintf(r->out, "  %4zu  %-10s %12" PRIu64 " %12.6f s %8.2f", j + 1, id,
                         top[j].frames, top[j].seconds, percent_of(top[j].seconds, iface.span_ns));
            // Added only where the margin is above 0, so one list can hold exact rows beside
            // uncertain ones. The newline waits for the fputc below, which ends both sorts of row.
            if (top[j].error_seconds > 0.0)
                std::fprintf(r->out, "  up to %.6f s more", top[j].error_seconds);
            std::fputc('\n', r->out);
        }
    }
    std::fprintf(r->out,
                 "\nread %" PRIu64 " lines: %" PRIu64 " frames counted, %" PRIu64
                 " lines skipped, %" PRIu64 " frames further behind than an interval\n",
                 totals.lines, totals.frames, totals.skipped_lines, totals.behind_frames);
    for (std::size_t i = 0; i < totals.passed_count; ++i) {
        const passed_log &log = totals.passed[i];
        std::fprintf(r->out, "%s: %" PRIu64 " %s passed over, not frames:", log.where,
                     log.tally.total, log.units);
        // A blank after the colon, then a comma once the first kind is out, so the number of kinds
        // need not be known: two kinds give "not frames: link type 1 4, other kinds 2". The lambda
        // changes it through a reference.
        const char *separator = " ";
        for_each_passed_of(log, [r, &separator](const char *kind, std::uint64_t count) {
            std::fprintf(r->out, "%s%s %" PRIu64, separator, kind, count);
            separator = ", ";
        });
        std::fputc('\n', r->out);
    }
    for (std::size_t i = 0; i < totals.stopped_count; ++i) {
        const stopped_log &stop = totals.stopped[i];
        // A unit names the record that could not be read, so the figures hold up to it and not
        // with it. Without one, after is the last line read and the figures hold through it, as in
        // a.log:120.
        if (stop.unit)
            std::fprintf(r->out, "the figures hold up to %s %s %" PRIu64 ", where it stopped (%s)\n",
                         stop.where, stop.unit, stop.after, stop.why);
        else
            std::fprintf(r->out, "the figures hold through %s:%" PRIu64 " (%s after it)\n",
                         stop.where, stop.after, stop.why);
    }
}

// Writes a summary row per interface, followed by its identifier rows in rank order, then one
// total row and a passed_over row per log and kind. The identifier rows repeat the interface's
// name, so they can be read apart from the summary row above them. The header is not written here:
// report_summary sees to it first.
void csv_summary(report *r, const meter *m, const read_totals &totals)
{
    char time[40];
    char span[40];
    char peak[40];
    for (std::size_t i = 0; i < m->interface_count; ++i) {
        const interface_meter &iface = m->interfaces[i];
        if (iface.intervals == 0)
            continue;
        const tally &t = iface.total;
        const whole_figures w = whole_of(iface);
        format_time(time, iface.run_start_ns, 9);
        format_time(span, iface.span_ns, 9);
        // The start and the span take all nine digits, but the peak takes those of the interval
        // rows' start, so a program can find its row by comparing the text.
        format_time(peak, iface.peak_start_ns, r->time_digits);
        std::fputs("summary,", r->out);
        put_csv_field(r->out, iface.name);
        // over_100 is a count of intervals here, where an interval row has 0 or 1. The two empty
        // fields before bus_seconds are rank and identifier, which belong to the identifier rows;
        // the three after it are the total row's lines, skipped_lines and behind_frames.
        std::fprintf(r->out,
                     ",%s,%s,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%.4f,%.4f,%.4f,%.4f,%" PRIu64
                     ",%.4f,%s,,,%.9f,,,,%.9f,%" PRIu64 ",%" PRIu64 ",%s,%.9f,,,\n",
                     time, span, t.frames, t.error_frames, t.remote_frames,
                     share(t.error_frames, t.frames), share(t.remote_frames, t.frames), w.load,
                     w.worst, iface.over_full, iface.peak_load, peak, w.seconds, w.worst_seconds,
                     iface.nominal_bps, iface.data_bps, method_of(iface),
                     unplaced_bound_seconds(&iface.identifiers));
        busiest top[TOP_IDENTIFIERS];
        const std::size_t count = busiest_identifiers(&iface.identifiers, top);
        for (std::size_t j = 0; j < count; ++j) {
            char id[16];
            format_identifier(id, sizeof id, top[j].key);
            std::fputs("identifier,", r->out);
            put_csv_field(r->out, iface.name);
            // Beside record and interface, only frames, load_percent, rank, identifier,
            // bus_seconds and bus_seconds_error are filled. The load is the identifier's share of
            // the same span as the interface's, so the two can be compared.
            std::fprintf(r->out, ",,,%" PRIu64 ",,,,,%.4f,,,,,%zu,%s,%.9f,,,,,,,,%.9f,,,\n",
                         top[j].frames, percent_of(top[j].seconds, iface.span_ns), j + 1, id,
                         top[j].seconds, top[j].error_seconds);
        }
    }
    // The frames stand in the same column as those of the interval, summary and identifier rows,
    // so a program that adds up the column must first choose by record or it counts frames several
    // times.
    std::fprintf(r->out,
                 "total,,,,%" PRIu64 ",,,,,,,,,,,,,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",,,,,,,,\n",
                 totals.frames, totals.lines, totals.skipped_lines, totals.behind_frames);
    for_each_passed(totals, [r](const passed_log &log, const char *kind, std::uint64_t count) {
        // The run of commas leads past the figures' columns to file; kind and passed_over then
        // close the row.
        std::fputs("passed_over,,,,,,,,,,,,,,,,,,,,,,,,,", r->out);
        put_csv_field(r->out, log.where);
        std::fputc(',', r->out);
        put_csv_field(r->out, kind);
        std::fprintf(r->out, ",%" PRIu64 "\n", count);
    });
}

// Writes one object per line, so each line parses by itself: a summary per interface with its
// busiest identifiers nested inside, one total, then one passed_over per log and kind. Times go in
// without quotes, since format_time's text, such as -1.500000000, is a JSON number as it stands.
void json_summary(report *r, const meter *m, const read_totals &totals)
{
    char time[40];
    char span[40];
    char peak[40];
    for (std::size_t i = 0; i < m->interface_count; ++i) {
        const interface_meter &iface = m->interfaces[i];
        if (iface.intervals == 0)
            continue;
        const tally &t = iface.total;
        const whole_figures w = whole_of(iface);
        format_time(time, iface.run_start_ns, 9);
        format_time(span, iface.span_ns, 9);
        format_time(peak, iface.peak_start_ns, r->time_digits);
        std::fputs("{\"record\":\"summary\",\"interface\":", r->out);
        put_json_string(r->out, iface.name);
        std::fprintf(r->out,
                     ",\"start\":%s,\"seconds\":%s,\"intervals\":%" PRIu64 ",\"frames\":%" PRIu64
                     ",\"error_frames\":%" PRIu64 ",\"remote_frames\":%" PRIu64
                     ",\"error_percent\":%.4f,\"remote_percent\":%.4f,\"load_percent\":%.4f,"
                     "\"worst_percent\":%.4f,\"over_100\":%" PRIu64
                     ",\"peak_load_percent\":%.4f,\"peak_start\":%s,\"bus_seconds\":%.9f,"
                     "\"worst_bus_seconds\":%.9f,\"bitrate\":%" PRIu64 ",\"data_bitrate\":%" PRIu64
                     ",\"identifiers\":\"%s\",\"bus_seconds_error\":%.9f,\"busiest\":[",
                     time, span, iface.intervals, t.frames, t.error_frames, t.remote_frames,
                     share(t.error_frames, t.frames), share(t.remote_frames, t.frames), w.load,
                     w.worst, iface.over_full, iface.peak_load, peak, w.seconds, w.worst_seconds,
                     iface.nominal_bps, iface.data_bps, method_of(iface),
                     unplaced_bound_seconds(&iface.identifiers));
        busiest top[TOP_IDENTIFIERS];
        const std::size_t count = busiest_identifiers(&iface.identifiers, top);
        // With a count of 0 the loop writes nothing and the array closes empty. The comma goes
        // before each entry but the first, so none is left hanging at the end.
        for (std::size_t j = 0; j < count; ++j) {
            char id[16];
            format_identifier(id, sizeof id, top[j].key);
            std::fprintf(r->out,
                         "%s{\"identifier\":\"%s\",\"frames\":%" PRIu64
                         ",\"bus_seconds\":%.9f,\"load_percent\":%.4f,\"bus_seconds_error\":%.9f}",
                         j ? "," : "", id, top[j].frames, top[j].seconds,
                         percent_of(top[j].seconds, iface.span_ns), top[j].error_seconds);
        }
        std::fputs("]}\n", r->out);
    }
    std::fprintf(r->out,
                 "{\"record\":\"total\",\"lines\":%" PRIu64 ",\"frames\":%" PRIu64
                 ",\"skipped_lines\":%" PRIu64 ",\"behind_frames\":%" PRIu64 "}\n",
                 totals.lines, totals.frames, totals.skipped_lines, totals.behind_frames);
    for_each_passed(totals, [r](const passed_log &log, const char *kind, std::uint64_t count) {
        std::fputs("{\"record\":\"passed_over\",\"file\":", r->out);
        put_json_string(r->out, log.where);
        std::fputs(",\"kind\":", r->out);
        put_json_string(r->out, kind);
        std::fprintf(r->out, ",\"passed_over\":%" PRIu64 "}\n", count);
    });
}

} // namespace

int time_digits_for(std::int64_t interval_ns)
{
    // The coarsest unit is tried first, because whole seconds also divide by the finer ones: 2 s
    // gives 0, 250 ms gives 3, 100 us gives 6 and 1500 ns gives 9.
    if (interval_ns % 1000000000 == 0)
        return 0;
    if (interval_ns % 1000000 == 0)
        return 3;
    if (interval_ns % 1000 == 0)
        return 6;
    return 9;
}

// Splits the magnitude into seconds and nanoseconds and cuts the fraction to the digits asked for,
// without rounding: 1999999999 ns with 3 digits gives 1.999, and -1500000000 ns gives -1.500. It
// keeps to integers, so a large time loses no digits as it could in a double.
void format_time(char *buf, std::int64_t ns, int digits)
{
    // SCALE[d] is the nanoseconds in one unit of the last digit shown. For 3 digits a fraction of
    // 5000000 ns divided by SCALE[3] is 5, which the zero padding writes as 005.
    static constexpr std::int64_t SCALE[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                             10000,      1000,      100,      10,      1};
    // SCALE ends at index 9, so a larger count would read past it.
    if (digits > 9)
        digits = 9;
    const bool negative = ns < 0;
    // Negated as unsigned, because -ns would overflow for the smallest int64; the wrapped result,
    // 9223372036854775808, is its right magnitude.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    const std::uint64_t seconds = magnitude / 1000000000;
    const std::uint64_t fraction = magnitude % 1000000000;
    // Without digits the point is left off too. The 40 is the room each caller must give; the
    // longest text, a sign, ten digits, a point and nine more, needs 22 bytes with its closing
    // zero.
    if (digits <= 0) {
        (void)std::snprintf(buf, 40, "%s%" PRIu64, negative ? "-" : "", seconds);
        return;
    }
    (void)std::snprintf(buf, 40, "%s%" PRIu64 ".%0*" PRIu64, negative ? "-" : "", seconds, digits,
                  fraction / static_cast<std::uint64_t>(SCALE[digits]));
}

// The form and the digits stay as set here for the whole run, while header_done turns true with
// the first header. Nothing in this code closes out, so that stays with the caller.
void start_report(report *r, output_form form, FILE *out, std::int64_t interval_ns)
{
    r->form = form;
    r->out = out;
    r->time_digits = time_digits_for(interval_ns);
    r->header_done = false;
}

void put_json_string(FILE *out, const char *name)
{
    std::fputc('"', out);
    for (const char *c = name; *c; ++c) {
        // Either character would otherwise end the string or start an escape: a"b goes out as
        // "a\"b", and a\b as "a\\b".
        if (*c == '"' || *c == '\\')
            std::fputc('\\', out);
        std::fputc(*c, out);
    }
    std::fputc('"', out);
}

void put_csv_field(FILE *out, const char *name)
{
    // Quotes are added only where the text needs them: can0 stays bare, while a,b becomes "a,b"
    // and so remains one column.
    if (!std::strpbrk(name, ",\"")) {
        std::fputs(name, out);
        return;
    }
    std::fputc('"', out);
    for (const char *c = name; *c; ++c) {
        // Inside a quoted field a quote is written twice, so a"b becomes "a""b".
        if (*c == '"')
            std::fputc('"', out);
        std::fputc(*c, out);
    }
    std::fputc('"', out);
}

namespace {

// A gap: so many empty intervals in a row, in one record.
void report_gap(report *r, const interval_row &row)
{
    char start[40];
    char length[40];
    format_time(start, row.start_ns, r->time_digits);
    // A gap is a run of whole intervals, so the interval's digits are enough for people; the
    // machine forms take nine, as they do for an interval.
    format_time(length, row.length_ns, r->form == output_form::plain ? r->time_digits : 9);
    switch (r->form) {
    case output_form::plain:
        plain_header(r);
        std::fprintf(r->out, "%-20s %-15s %10s  no frames for %s s\n", start, row.interface->name,
                     "gap", length);
        break;
    case output_form::csv:
        // A gap can be the first row to come out, so it has to look after the header as an
        // interval does.
        if (!r->header_done) {
            std::fputs(CSV_HEADER, r->out);
            r->header_done = true;
        }
        std::fputs("gap,", r->out);
        put_csv_field(r->out, row.interface->name);
        // The zeros stand in the interval row's columns with the same digits, so a program can add
        // up gaps and intervals alike. The two %.9f fields are bus_seconds and worst_bus_seconds.
        std::fprintf(r->out, ",%s,%s,0,0,0,0.0000,0.0000,0.0000,0.0000,0,,,,,%.9f,,,,%.9f,,,,,,,\n",
                     start, length, 0.0, 0.0);
        break;
    case output_form::json:
        std::fputs("{\"record\":\"gap\",\"interface\":", r->out);
        put_json_string(r->out, row.interface->name);
        std::fprintf(r->out,
                     ",\"start\":%s,\"seconds\":%s,\"frames\":0,\"error_frames\":0,"
                     "\"remote_frames\":0,\"error_percent\":0.0000,\"remote_percent\":0.0000,"
                     "\"load_percent\":0.0000,\"worst_percent\":0.0000,\"over_100\":false,"
                     "\"bus_seconds\":0.000000000,\"worst_bus_seconds\":0.000000000}\n",
                     start, length);
        break;
    }
}

} // namespace

void report_interval(report *r, const interval_row &row)
{
    // A gap goes out under its own record name and with a length of many intervals, so it must
    // leave before the interval forms below.
    if (row.gap) {
        report_gap(r, row);
        return;
    }
    char start[40];
    char length[40];
    format_time(start, row.start_ns, r->time_digits);
    const tally &t = row.counts;
    // One test decides the mark in all three forms: an exclamation mark in plain, 1 in CSV and
    // true in JSON.
    const bool over = above_full(row.load);
    switch (r->form) {
    case output_form::plain:
        plain_header(r);
        std::fprintf(r->out, "%-20s %-15s %10" PRIu64 " %8.2f %8.2f %7.2f %7.2f%s\n", start,
                     row.interface->name, t.frames, row.load, row.worst,
                     share(t.error_frames, t.frames), share(t.remote_frames, t.frames),
                     over ? "  !" : "");
        break;
    case output_form::csv:
        if (!r->header_done) {
            std::fputs(CSV_HEADER, r->out);
            r->header_done = true;
        }
        // The plain row has no column for the length, so the buffer is filled only in the CSV and
        // JSON cases, each time before its print.
        format_time(length, row.length_ns, 9);
        std::fputs("interval,", r->out);
        put_csv_field(r->out, row.interface->name);
        std::fprintf(r->out,
                     ",%s,%s,%" PRIu64 ",%" PRIu64 ",%" PRIu64
                     ",%.4f,%.4f,%.4f,%.4f,%d,,,,,%.9f,,,,%.9f,,,,,,,\n",
                     start, length, t.frames, t.error_frames, t.remote_frames,
                     share(t.error_frames, t.frames), share(t.remote_frames, t.frames), row.load,
                     row.worst, over ? 1 : 0, row.seconds, row.worst_seconds);
        break;
    case output_form::json:
        format_time(length, row.length_ns, 9);
        std::fputs("{\"record\":\"interval\",\"interface\":", r->out);
        put_json_string(r->out, row.interface->name);
        std::fprintf(r->out,
                     ",\"start\":%s,\"seconds\":%s,\"frames\":%" PRIu64 ",\"error_frames\":%" PRIu64
                     ",\"remote_frames\":%" PRIu64
                     ",\"error_percent\":%.4f,\"remote_percent\":%.4f,\"load_percent\":%.4f,"
                     "\"worst_percent\":%.4f,\"over_100\":%s,\"bus_seconds\":%.9f,"
                     "\"worst_bus_seconds\":%.9f}\n",
                     start, length, t.frames, t.error_frames, t.remote_frames,
                     share(t.error_frames, t.frames), share(t.remote_frames, t.frames), row.load,
                     row.worst, over ? "true" : "false", row.seconds, row.worst_seconds);
        break;
    }
}

void report_summary(report *r, const meter *m, const read_totals &totals)
{
    switch (r->form) {
    case output_form::plain:
        plain_summary(r, m, totals);
        break;
    case output_form::csv:
        // When no interval or gap was written the header is still owed, so CSV output begins with
        // it even if only a total row follows.
        if (!r->header_done) {
            std::fputs(CSV_HEADER, r->out);
            r->header_done = true;
        }
        csv_summary(r, m, totals);
        break;
    case output_form::json:
        json_summary(r, m, totals);
        break;
    }
}

} // namespace busmeter

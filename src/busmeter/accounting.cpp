// busmeter: tallies per interface and interval, and the identifiers' bus time.

#include "accounting.h"

#include <cmath>
#include <cstring>

namespace busmeter {

namespace {

// Rounds down, also before the origin.
std::int64_t interval_of(const meter *m, std::int64_t time_ns)
{
    const std::int64_t offset = time_ns - m->origin_ns;
    // Division truncates toward zero, so a negative remainder takes one more off: with an interval
    // of 10, offset -1 gives 0 and then -1, while offset -10 gives -1 with no remainder and stays.
    std::int64_t k = offset / m->interval_ns;
    if (offset % m->interval_ns < 0)
        --k;
    return k;
}

std::size_t slot_of(std::int64_t k)
{
    return static_cast<std::size_t>(k) & (OPEN_SLOTS - 1);
}

void add_tally(tally *to, const tally &from)
{
    to->frames += from.frames;
    to->error_frames += from.error_frames;
    to->remote_frames += from.remote_frames;
    to->exact_bits += from.exact_bits;
    to->exact_data_bits += from.exact_data_bits;
    to->worst_bits += from.worst_bits;
    to->worst_data_bits += from.worst_data_bits;
    to->moved_seconds += from.moved_seconds;
    to->moved_worst_seconds += from.moved_worst_seconds;
}

// The gap of the interface not yet shown, shown.
void show_gap(meter *m, interface_meter &iface)
{
    if (iface.gap_intervals == 0)
        return;
    interval_row row{};
    row.interface = &iface;
    row.gap = true;
    row.start_ns = m->origin_ns + iface.gap_first * m->interval_ns;
    row.length_ns = static_cast<std::int64_t>(iface.gap_intervals) * m->interval_ns;
    iface.gap_intervals = 0;
    if (m->sink)
        m->sink(m->sink_context, row);
}

// Whether the interface's empty interval k goes into its gap rather than a
// row of its own (it has shown EMPTY_ROWS in a row already).
bool into_gap(const meter *m, interface_meter &iface, std::int64_t k)
{
    if (m->live)
        return false;
    if (iface.empty_rows < EMPTY_ROWS) {
        ++iface.empty_rows;
        return false;
    }
    if (iface.gap_intervals == 0)
        iface.gap_first = k;
    ++iface.gap_intervals;
    return true;
}

// Interval k of the interface closed, of length_ns from start: its row
// shown (or its gap grown), its figures added to the interface's.
void close_for(meter *m, interface_meter &iface, std::int64_t k, std::int64_t start,
               std::int64_t length_ns)
{
    tally &counts = iface.open[slot_of(k)];
    // The interface's first interval counts from its first frame's start.
    const std::int64_t from = iface.first_start_ns > start ? iface.first_start_ns : start;
    const std::int64_t covered = start + length_ns > from ? start + length_ns - from : 0;
    if (counts.frames == 0 && counts.moved_seconds == 0.0 && into_gap(m, iface, k)) {
        ++iface.intervals;
        iface.covered_ns += covered;
        return;
    }
    if (counts.frames > 0) {
        show_gap(m, iface);
        iface.empty_rows = 0;
    }
    interval_row row{};
    row.interface = &iface;
    row.start_ns = start;
    row.length_ns = covered;
    row.counts = counts;
    row.seconds = tally_seconds(iface, counts);
    row.worst_seconds = tally_worst_seconds(iface, counts);
    row.load = percent_of(row.seconds, covered);
    row.worst = percent_of(row.worst_seconds, covered);
    add_tally(&iface.total, counts);
    ++iface.intervals;
    iface.covered_ns += covered;
    // The peak of whole intervals; of those the log covers in part (its
    // first, its last), one covered half or more only while there is no
    // whole one, and a sliver only while there is neither (then the longest).
    const int whole = covered == m->interval_ns ? 2 : 2 * covered >= m->interval_ns ? 1 : 0;
    if (!iface.peak_seen || whole > iface.peak_whole ||
        (whole == iface.peak_whole &&
         (whole > 0 ? row.load > iface.peak_load : covered > iface.peak_covered_ns))) {
        iface.peak_seen = true;
        iface.peak_whole = whole;
        iface.peak_covered_ns = covered;
        iface.peak_load = row.load;
        iface.peak_start_ns = row.start_ns;
    }
    if (above_full(row.load))
        ++iface.over_full;
    if (m->sink)
        m->sink(m->sink_context, row);
}

void close_interval(meter *m, std::int64_t k, std::int64_t length_ns)
{
    const std::int64_t start = m->origin_ns + k * m->interval_ns;
    for (std::size_t i = 0; i < m->interface_count; ++i) {
        interface_meter &iface = m->interfaces[i];
        if (iface.first_interval <= k)
            close_for(m, iface, k, start, length_ns);
        iface.open[slot_of(k)] = tally{};
    }
}

// The part of a frame's bit time (duration_ns, up to its end at time_ns, in
// interval k) that fell before k's start, moved into the intervals before,
// as far as they are open and from floor on (the rest stays in the earliest
// reached). Returns the earliest interval it reached.
std::int64_t spread_back(meter *m, interface_meter &iface, std::int64_t k, std::int64_t time_ns,
                         double duration_ns, double tally::*moved, std::int64_t floor)
{
    const std::int64_t start = m->origin_ns + k * m->interval_ns;
    double before = duration_ns - static_cast<double>(time_ns - start);
    const auto length = static_cast<double>(m->interval_ns);
    std::int64_t j = k;
    while (before > 0.0 && j > floor) {
        --j;
        const double part = before < length ? before : length;
        iface.open[slot_of(j)].*moved += part / 1e9;
        iface.open[slot_of(k)].*moved -= part / 1e9;
        before -= part;
    }
    return j;
}

// A frame in interval k, far ahead of those open: those closed, and the
// empty intervals between them and the ones to be open now closed at once,
// those beyond EMPTY_ROWS of each interface into its gap, without a step for
// each.
void close_empty_run(meter *m, std::int64_t k)
{
    for (std::int64_t i = 0; i <= m->open_behind; ++i) {
        close_interval(m, m->first_open, m->interval_ns);
        ++m->first_open;
    }
    for (std::uint64_t i = 0; i <= EMPTY_ROWS; ++i) {
        close_interval(m, m->first_open, m->interval_ns);
        ++m->first_open;
    }
    // Every interface started has shown its EMPTY_ROWS by now.
    const std::int64_t rest = k - m->open_behind - m->first_open;
    for (std::size_t i = 0; i < m->interface_count; ++i) {
        interface_meter &iface = m->interfaces[i];
        if (iface.first_interval > m->first_open)
            continue;
        if (iface.gap_intervals == 0)
            iface.gap_first = m->first_open;
        iface.gap_intervals += static_cast<std::uint64_t>(rest);
        iface.intervals += static_cast<std::uint64_t>(rest);
        iface.covered_ns += rest * m->interval_ns;
    }
    m->first_open = k - m->open_behind;
}

} // namespace

void start_meter(meter *m, std::int64_t interval_ns, std::int64_t origin_ns, interval_sink sink,
                 void *context)
{
    // Every field but the interfaces', which add_interface sets each: their
    // tables are large, and an interface never added costs no memory.
    m->live = false;
    m->started = false;
    m->first_open = 0;
    m->longest_frame_ns = 0;
    m->latest_ns = 0;
    m->usual_from_ns = 0;
    m->usual_span_ns = 0;
    m->interface_count = 0;
    m->behind = 0;
    m->interval_ns = interval_ns;
    m->origin_ns = origin_ns;
    m->sink = sink;
    m->sink_context = context;
    m->cached_interval = interval_of(m, 0);
    m->cached_start_ns = origin_ns + m->cached_interval * interval_ns;
    m->open_behind = 1;
}

int find_interface(const meter *m, const char *name, std::size_t length)
{
    for (std::size_t i = 0; i < m->interface_count; ++i)
        if (m->interfaces[i].name_length == length &&
            std::memcmp(m->interfaces[i].name, name, length) == 0)
            return static_cast<int>(i);
    return -1;
}

int add_interface(meter *m, const char *name, std::size_t length, std::uint64_t nominal_bps,
                  std::uint64_t data_bps)
{
    if (m->interface_count == MAX_INTERFACES || length > MAX_NAME)
        return -1;
    interface_meter &iface = m->interfaces[m->interface_count];
    iface = interface_meter{};
    std::memcpy(iface.name, name, length);
    iface.name[length] = '\0';
    iface.name_length = length;
    iface.nominal_bps = nominal_bps;
    iface.data_bps = data_bps;
    iface.first_interval = INT64_MAX;
    iface.first_start_ns = INT64_MAX;
    iface.last_end_ns = INT64_MIN;
    start_identifiers(&iface.identifiers, nominal_bps, data_bps);
    // The intervals kept open behind the latest: one for a timestamp up to
    // an interval behind, and those the longest frame before it may reach.
    const std::uint64_t slowest = data_bps && data_bps < nominal_bps ? data_bps : nominal_bps;
    iface.longest_frame_ns = static_cast<std::int64_t>(
        (std::uint64_t{LONGEST_FRAME_BITS} * NS_PER_S + slowest - 1) / slowest);
    if (iface.longest_frame_ns > m->longest_frame_ns) {
        m->longest_frame_ns = iface.longest_frame_ns;
        const std::int64_t reach = (m->longest_frame_ns + m->interval_ns - 1) / m->interval_ns;
        const auto most = static_cast<std::int64_t>(OPEN_SLOTS) - 2;
        m->open_behind = 1 + reach < most ? 1 + reach : most;
    }
    return static_cast<int>(m->interface_count++);
}

namespace {

// A data or remote frame's bit time, where it may reach back past its
// interval k's start or be the interface's first: its start into *began,
// the earliest interval it reached into *reached.
void place_bit_time(meter *m, interface_meter &iface, std::int64_t k, std::int64_t time_ns,
                    const frame_bits &bits, std::int64_t *began, std::int64_t *reached)
{
    const bool near_start = time_ns - m->cached_start_ns < iface.longest_frame_ns;
    if (!near_start && time_ns - iface.longest_frame_ns >= iface.first_start_ns)
        return;
    const double exact = bus_seconds(iface, bits.exact_nominal, bits.exact_data) * 1e9;
    // Rounded back to a whole nanosecond: never shorter than the frame.
    *began = time_ns - static_cast<std::int64_t>(std::ceil(exact));
    if (!near_start)
        return;
    // The worst case within the intervals of the exact one: it is a bound
    // on them, not bit time of its own.
    const double worst = bus_seconds(iface, bits.worst_nominal, bits.worst_data) * 1e9;
    *reached = spread_back(m, iface, k, time_ns, exact, &tally::moved_seconds, m->first_open);
    spread_back(m, iface, k, time_ns, worst, &tally::moved_worst_seconds, *reached);
}

} // namespace

bool place_frame(meter *m, int interface, std::int64_t time_ns, frame_kind kind,
                 std::uint32_t identifier, const frame_bits &bits, identifier_hint *hint)
{
    m->usual_span_ns = 0;
    std::int64_t k = m->cached_interval;
    if (time_ns - m->cached_start_ns >= m->interval_ns || time_ns < m->cached_start_ns) {
        k = interval_of(m, time_ns);
        m->cached_interval = k;
        m->cached_start_ns = m->origin_ns + k * m->interval_ns;
    }
    if (!m->started) {
        m->started = true;
        m->first_open = k - m->open_behind;
        m->latest_ns = time_ns;
    }
    if (time_ns < m->latest_ns - m->interval_ns || k < m->first_open) {
        ++m->behind;
        return false;
    }
    if (time_ns > m->latest_ns)
        m->latest_ns = time_ns;
    if (k - m->first_open > m->open_behind + static_cast<std::int64_t>(EMPTY_ROWS) + 3)
        close_empty_run(m, k);
    while (k > m->first_open + m->open_behind) {
        close_interval(m, m->first_open, m->interval_ns);
        ++m->first_open;
    }

    // The latest timestamp in this interval: the next frames in it are
    // usual, past the longest frame's time from its start (nearer, a frame
    // may have begun before it).
    if (m->latest_ns - m->cached_start_ns < m->interval_ns &&
        m->longest_frame_ns < m->interval_ns) {
        m->usual_from_ns = m->cached_start_ns + m->longest_frame_ns;
        m->usual_span_ns = static_cast<std::uint64_t>(m->interval_ns - m->longest_frame_ns);
    }

    interface_meter &iface = m->interfaces[interface];
    tally &counts = iface.open[slot_of(k)];
    std::int64_t began = time_ns; // the frame's start; an error frame's is its time
    std::int64_t reached = k;
    if (kind == frame_kind::error) {
        ++counts.frames;
        ++counts.error_frames;
    } else {
        add_to_tally(counts, kind, bits);
        place_bit_time(m, iface, k, time_ns, bits, &began, &reached);
    }
    if (reached < iface.first_interval)
        iface.first_interval = reached;
    if (began < iface.first_start_ns) {
        iface.first_start_ns = began;
        if (iface.intervals == 0)
            iface.run_start_ns = began;
    }
    if (time_ns > iface.last_end_ns)
        iface.last_end_ns = time_ns;
    if (kind == frame_kind::error)
        return true;

    std::int16_t *place = nullptr;
    if (hint) {
        if (hint->interface != interface)
            *hint = identifier_hint{-1, static_cast<std::int16_t>(interface)};
        place = &hint->slot;
    }
    count_identifier(&iface.identifiers, identifier, bits, place);
    return true;
}

void advance_time(meter *m, std::int64_t now_ns, std::int64_t grace_ns)
{
    m->usual_span_ns = 0;
    if (!m->started) {
        m->started = true;
        m->first_open = interval_of(m, now_ns);
        m->latest_ns = now_ns;
        for (std::size_t i = 0; i < m->interface_count; ++i) {
            m->interfaces[i].first_interval = m->first_open;
            m->interfaces[i].run_start_ns = m->origin_ns + m->first_open * m->interval_ns;
            m->interfaces[i].first_start_ns = m->interfaces[i].run_start_ns;
        }
        return;
    }
    while (m->origin_ns + (m->first_open + 1) * m->interval_ns + grace_ns <= now_ns) {
        close_interval(m, m->first_open, m->interval_ns);
        ++m->first_open;
    }
}

void finish_meter(meter *m, std::int64_t end_ns)
{
    m->usual_span_ns = 0;
    if (!m->started)
        return;
    // A log ends with its last frame's end, a live run when it is stopped.
    const std::int64_t end = end_ns ? end_ns : m->latest_ns;
    const std::int64_t last = end_ns ? interval_of(m, end_ns - 1) : interval_of(m, m->latest_ns);
    for (std::int64_t k = m->first_open; k <= last; ++k) {
        std::int64_t length = m->interval_ns;
        if (k == last)
            length = end - (m->origin_ns + k * m->interval_ns);
        close_interval(m, k, length);
    }
    m->first_open = last + 1;
    for (std::size_t i = 0; i < m->interface_count; ++i) {
        interface_meter &iface = m->interfaces[i];
        show_gap(m, iface);
        // Live, the interface is measured the whole run through.
        if (m->live && iface.first_interval != INT64_MAX) {
            const std::int64_t from = m->origin_ns + iface.first_interval * m->interval_ns;
            iface.span_ns += end - (iface.first_start_ns < from ? iface.first_start_ns : from);
            iface.final_end_ns = end;
        } else if (iface.first_start_ns <= iface.last_end_ns) {
            iface.span_ns += iface.last_end_ns - iface.first_start_ns;
            iface.final_end_ns = iface.last_end_ns;
        }
        iface.first_start_ns = INT64_MAX;
        iface.last_end_ns = INT64_MIN;
    }
}

void restart_meter(meter *m)
{
    finish_meter(m, 0);
    m->started = false;
    for (std::size_t i = 0; i < m->interface_count; ++i) {
        interface_meter &iface = m->interfaces[i];
        iface.first_interval = INT64_MAX;
        iface.empty_rows = 0;
        for (tally &t : iface.open)
            t = tally{};
    }
}

double bus_seconds(const interface_meter &iface, std::uint64_t bits, std::uint64_t data_bits)
{
    double seconds = static_cast<double>(bits) / static_cast<double>(iface.nominal_bps);
    // The two phases have their own rates and their times add up: 130 bits at 500000 and 512 data
    // bits at 2000000 take 0.00026 + 0.000256 s.
    if (data_bits > 0 && iface.data_bps > 0)
        seconds += static_cast<double>(data_bits) / static_cast<double>(iface.data_bps);
    return seconds;
}

double tally_seconds(const interface_meter &iface, const tally &t)
{
    return bus_seconds(iface, t.exact_bits, t.exact_data_bits) + t.moved_seconds;
}

double tally_worst_seconds(const interface_meter &iface, const tally &t)
{
    return bus_seconds(iface, t.worst_bits, t.worst_data_bits) + t.moved_worst_seconds;
}

double percent_of(double seconds, std::int64_t length_ns)
{
    return length_ns > 0 ? seconds * 100.0 * 1e9 / static_cast<double>(length_ns) : 0.0;
}

double load_percent(const interface_meter &iface, std::uint64_t bits, std::uint64_t data_bits,
                    std::int64_t length_ns)
{
    if (length_ns <= 0)
        return 0.0;
    // 250000 bits at 500000 per second take 0.5 s, which is 50 percent of 1000000000 ns.
    return bus_seconds(iface, bits, data_bits) * 100.0 * 1e9 / static_cast<double>(length_ns);
}

} // namespace busmeter

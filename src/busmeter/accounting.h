// busmeter: the load of each interface, interval by interval.
//
// Intervals are [origin + k * length, origin + (k + 1) * length). A frame's
// timestamp is the end of its reception, as the kernel stamps a frame once it
// has been received: the frame took the bus for its exact bit time up to it.
// It is counted (frames, kinds) in the interval of its timestamp, and its bit
// time lies where it fell: the part before the interval's start goes to the
// intervals before, so that a log of a bus never busier than it can be never
// shows an interval above 100%. The figures are integer bit counts per rate
// of the frames counted in an interval, and the seconds moved in or out of it
// by frames across its edges; the load is worked out once, from them, when
// the interval closes. Intervals stay open behind the latest for a timestamp
// up to an interval behind it and for the longest frame before that (at the
// slowest rate), so that a frame's bit time finds its intervals open. A
// timestamp further behind is refused and counted.
#ifndef ECHOPROBE_BUSMETER_ACCOUNTING_H
#define ECHOPROBE_BUSMETER_ACCOUNTING_H

#include "frame_bits.h"
#include "identifiers.h"
#include "options.h"

#include <cstddef>
#include <cstdint>

namespace busmeter {

// An open interval's sums: those added to at every frame in one cache line
// of their own, the seconds that frames across its edges move in the next.
struct alignas(64) tally {
    std::uint64_t frames; // every frame counted: data, remote and error frames
    std::uint64_t error_frames;
    std::uint64_t remote_frames;
    std::uint64_t exact_bits;      // at the nominal rate
    std::uint64_t exact_data_bits; // at the data rate
    std::uint64_t worst_bits;
    std::uint64_t worst_data_bits;
    // Bus time, exact and worst, moved in (above 0) from frames counted in
    // later intervals that began in this one, or out (below 0) of frames
    // counted here that began before it.
    alignas(64) double moved_seconds;
    double moved_worst_seconds;
};

// Intervals open at most, behind the latest and with it: the longest frame
// (733 bits) at 10 kbit/s spans 74 intervals of a millisecond.
constexpr std::size_t OPEN_SLOTS = 128;

// The most bits a frame takes: a CAN FD frame of 64 bytes with an extended
// identifier in the worst case, none at the data rate.
constexpr std::uint32_t LONGEST_FRAME_BITS = 733;

struct interface_meter {
    char name[MAX_NAME + 1];
    std::size_t name_length;
    std::uint64_t nominal_bps;
    std::uint64_t data_bps; // 0: none given
    std::int64_t first_interval; // where its bit time starts, in the present run of the meter
    // Its own span: from its first frame's start to its last frame's end,
    // in the present run of the meter (none: first after last), and those
    // of the runs before, together.
    std::int64_t first_start_ns;
    std::int64_t last_end_ns;
    std::int64_t span_ns;
    tally open[OPEN_SLOTS]; // intervals k with k % OPEN_SLOTS as index
    tally total;
    std::uint64_t intervals;    // closed, since the first
    std::int64_t covered_ns;    // their length together, as shown
    std::int64_t longest_frame_ns; // LONGEST_FRAME_BITS at its slowest rate
    std::int64_t final_end_ns; // the last frame's end of the last run
    double peak_load;           // percent
    std::int64_t peak_start_ns;
    bool peak_seen;
    int peak_whole;             // 2: an interval the log covers whole, 1: half of it or more
    std::int64_t peak_covered_ns;
    std::uint64_t over_full;    // intervals with an exact load above 100%
    std::int64_t run_start_ns; // its first frame's start since the run began
    // Empty intervals in a row: up to EMPTY_ROWS shown, the rest one gap.
    std::uint64_t empty_rows;
    std::int64_t gap_first;      // the first interval of the gap not yet shown
    std::uint64_t gap_intervals; // 0: none
    identifier_table identifiers;
};

// Of a log's empty intervals in a row, so many are shown as rows; the rest
// make one gap record, so that no log makes the output larger than a few
// rows for each interval that has frames, however far its timestamps lie
// apart. Live, every interval is a row.
constexpr std::uint64_t EMPTY_ROWS = 10;

// Where a frame's identifier is counted, for one interface: kept by a caller
// beside a frame that comes again and again, so that its next count needs
// no search (a place that went to another identifier since is found again).
struct identifier_hint {
    std::int16_t slot = -1;      // an extended identifier's place, or -1
    std::int16_t interface = -1; // the interface it is of; -1: none yet
};
static_assert(EXTENDED_SLOTS <= INT16_MAX && MAX_INTERFACES <= INT16_MAX);

// One closed interval of one interface, as reported; or a gap: empty
// intervals in a row, from start_ns for length_ns.
struct interval_row {
    const interface_meter *interface;
    bool gap;
    std::int64_t start_ns; // of the interval
    std::int64_t length_ns; // of it that the log covers: less at its ends
    tally counts;
    double seconds;       // bus time, exact
    double worst_seconds; // bus time, worst case
    double load;  // percent, exact
    double worst; // percent, worst case
};

using interval_sink = void (*)(void *context, const interval_row &row);

struct meter {
    std::int64_t interval_ns;
    std::int64_t origin_ns;
    bool live;     // every interval a row, no gaps
    bool started;
    std::int64_t first_open; // the oldest of the open intervals
    std::int64_t open_behind; // intervals open before the latest one
    std::int64_t longest_frame_ns; // of every interface
    std::int64_t latest_ns;  // the latest timestamp placed
    // The interval of the last frame, [cached_start_ns, + interval_ns): most
    // frames fall in it, and need no division.
    std::int64_t cached_interval;
    std::int64_t cached_start_ns;
    // Where a frame needs none of place_frame's tests: the cached interval
    // while it is that of the latest timestamp, [usual_from_ns, + usual_span_ns);
    // a span of 0 when it is not.
    std::int64_t usual_from_ns;
    std::uint64_t usual_span_ns;
    interface_meter interfaces[MAX_INTERFACES];
    std::size_t interface_count;
    std::uint64_t behind; // frames refused: further behind than an interval
    interval_sink sink;
    void *sink_context;
};

void start_meter(meter *m, std::int64_t interval_ns, std::int64_t origin_ns, interval_sink sink,
                 void *context);

// The interface's index, or -1 when it is new.
int find_interface(const meter *m, const char *name, std::size_t length);
// A new interface with its rates; -1 when the table is full.
int add_interface(meter *m, const char *name, std::size_t length, std::uint64_t nominal_bps,
                  std::uint64_t data_bps);

enum class frame_kind { data, remote, error };

// Counts a frame of the interface at time_ns. False when it lies further
// behind the latest timestamp than an interval, or in an interval already
// closed: then it is counted in m->behind only. bits is not read for an
// error frame. hint, when not null, is the identifier's place as an earlier
// call left it (or a cleared one), and is left up to date.
bool place_frame(meter *m, int interface, std::int64_t time_ns, frame_kind kind,
                 std::uint32_t identifier, const frame_bits &bits, identifier_hint *hint);

// The case of nearly every frame of a log, inline: a data or remote frame in
// the open interval of the frame before, not behind, of an interface already
// counted in that interval, whose identifier's place is known. Counted as
// place_frame would count it; false, with nothing changed, for any other.
// In two steps for a caller that knows the frame's kind and place already:
// whether its time and interface are of the usual case, then the count.
// A frame that may have begun before the interface's first start is none
// (it would move that start).
inline bool in_usual_window(const meter *m, int interface, std::int64_t time_ns)
{
    const interface_meter &iface = m->interfaces[interface];
    return static_cast<std::uint64_t>(time_ns - m->usual_from_ns) < m->usual_span_ns &&
           iface.first_interval <= m->cached_interval &&
           time_ns - iface.longest_frame_ns > iface.first_start_ns;
}

// A data or remote frame's counts into a tally: the same sums wherever a
// frame is counted.
inline void add_to_tally(tally &counts, frame_kind kind, const frame_bits &bits)
{
    ++counts.frames;
    counts.remote_frames += kind == frame_kind::remote ? 1 : 0;
    counts.exact_bits += bits.exact_nominal;
    counts.exact_data_bits += bits.exact_data;
    counts.worst_bits += bits.worst_nominal;
    counts.worst_data_bits += bits.worst_data;
}

// The tally of the interface for a frame in_usual_window holds (which lies
// in its interval whole), its time taken as the latest when it is.
inline tally &usual_tally(meter *m, int interface, std::int64_t time_ns)
{
    if (time_ns > m->latest_ns)
        m->latest_ns = time_ns;
    interface_meter &iface = m->interfaces[interface];
    if (time_ns > iface.last_end_ns)
        iface.last_end_ns = time_ns;
    return iface.open[static_cast<std::size_t>(m->cached_interval) & (OPEN_SLOTS - 1)];
}

// A frame in_usual_window holds, of a kind other than error, with its
// identifier word; place as for count_identifier.
inline void add_in_usual_window(meter *m, int interface, std::int64_t time_ns, frame_kind kind,
                                const frame_bits &bits, std::uint32_t can_id, std::int16_t *place)
{
    add_to_tally(usual_tally(m, interface, time_ns), kind, bits);
    count_identifier(&m->interfaces[interface].identifiers, can_id, bits, place);
}

// No frame is counted the usual way until place_frame has counted one.
inline void suspend_usual_frames(meter *m)
{
    m->usual_span_ns = 0;
}

// A frame counted as place_frame counts it, the usual way where it can be.
// hint, when not null, is where its identifier was counted last (or a
// cleared one), and is left up to date.
inline bool add_frame(meter *m, int interface, std::int64_t time_ns, frame_kind kind,
                      std::uint32_t identifier, const frame_bits &bits,
                      identifier_hint *hint = nullptr)
{
    if (hint && kind != frame_kind::error && in_usual_window(m, interface, time_ns)) {
        if (hint->interface != interface)
            *hint = identifier_hint{-1, static_cast<std::int16_t>(interface)};
        add_in_usual_window(m, interface, time_ns, kind, bits, identifier, &hint->slot);
        return true;
    }
    return place_frame(m, interface, time_ns, kind, identifier, bits, hint);
}

// Live: closes every interval that ended at least grace_ns before now_ns.
void advance_time(meter *m, std::int64_t now_ns, std::int64_t grace_ns);

// Closes the intervals still open, and shows the gaps not yet shown. end_ns,
// when not 0, is where the last one ends if that is before its full length
// (a live run stopped within it).
void finish_meter(meter *m, std::int64_t end_ns);

// The log's clock went back: the intervals open are closed, as at the end,
// and the next frame starts the meter anew, where it lies; the figures so
// far are kept.
void restart_meter(meter *m);

// Percent of length_ns that the bits took at the interface's rates.
double load_percent(const interface_meter &iface, std::uint64_t bits, std::uint64_t data_bits,
                    std::int64_t length_ns);
// Seconds the bits took.
double bus_seconds(const interface_meter &iface, std::uint64_t bits, std::uint64_t data_bits);
// The bus time of a tally, exact and worst case: its bits' and what was moved.
double tally_seconds(const interface_meter &iface, const tally &t);
double tally_worst_seconds(const interface_meter &iface, const tally &t);
// Percent of length_ns that so many seconds are.
double percent_of(double seconds, std::int64_t length_ns);

// A load above 100% as it is shown, with four decimals: a full bus whose
// sums come out a rounding's worth above is no fault.
inline bool above_full(double load)
{
    return load >= 100.00005;
}

} // namespace busmeter

#endif

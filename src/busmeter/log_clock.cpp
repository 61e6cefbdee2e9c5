// busmeter: outliers and jumps of a log's clock, told by the frames after them.

#include "log_clock.h"

#include <algorithm>

namespace busmeter {

namespace {

bool far_apart(const log_clock *c, std::int64_t a, std::int64_t b)
{
    return a - b > c->far_ns || b - a > c->far_ns;
}

// The first n frames held, told and given up.
void tell(log_clock *c, std::size_t n, clock_verdict verdict, std::int64_t clock_ns)
{
    for (std::size_t i = 0; i < n; ++i) {
        const checked_frame &f = c->held[i];
        if (verdict == clock_verdict::outlier || verdict == clock_verdict::unset) {
            c->sink(c->sink_context, f, verdict, clock_ns);
            continue;
        }
        if (verdict == clock_verdict::step_back || !c->started || f.time_ns > c->clock_ns)
            c->clock_ns = f.time_ns;
        c->started = true;
        if (c->ready_next == c->ready_count)
            c->ready_next = c->ready_count = 0;
        c->ready[c->ready_count] = f;
        c->ready_step_back[c->ready_count] = verdict == clock_verdict::step_back;
        ++c->ready_count;
    }
    std::copy(c->held + n, c->held + c->held_count, c->held);
    c->held_count -= n;
}

// Of the frames held, against the clock: tells the first of them (or more);
// false when they tell nothing yet.
bool tell_by_clock(log_clock *c, bool at_end)
{
    const std::int64_t clock = c->clock_ns;
    if (!far_apart(c, c->held[0].time_ns, clock)) {
        tell(c, 1, clock_verdict::count, clock);
        return true;
    }
    // The first frame held that is near the clock again, if any.
    std::size_t back = 1;
    while (back < c->held_count && far_apart(c, c->held[back].time_ns, clock))
        ++back;
    if (back < c->held_count) {
        tell(c, back, clock_verdict::outlier, clock);
    } else if (c->held_count > LOOK_AHEAD || (at_end && c->held_count > 1)) {
        // None came back: the log went on from there (at its end, with
        // fewer after it, as far as they tell).
        tell(c, 1, c->held[0].time_ns > clock ? clock_verdict::count : clock_verdict::step_back,
             clock);
    } else if (at_end) {
        tell(c, 1, clock_verdict::outlier, clock);
    } else {
        return false;
    }
    return true;
}

// The end of the first run of frames held, at the first jump from one to
// the next after from (or the count held).
std::size_t run_end(const log_clock *c, std::size_t from)
{
    std::size_t end = from + 1;
    while (end < c->held_count && !far_apart(c, c->held[end - 1].time_ns, c->held[end].time_ns))
        ++end;
    return end;
}

// Of the first frames of a log, with no clock yet: the same as tell_by_clock.
bool tell_first(log_clock *c, bool at_end)
{
    const std::size_t jump = run_end(c, 0);
    if (jump == c->held_count && jump <= LOOK_AHEAD && !at_end)
        return false;
    if (jump == c->held_count || jump > LOOK_AHEAD) {
        tell(c, 1, clock_verdict::count, c->held[0].time_ns);
        return true;
    }
    // A short first run, then a jump: to a steady run, or not.
    const std::size_t steady = run_end(c, jump);
    if (steady - jump > LOOK_AHEAD)
        tell(c, jump, clock_verdict::unset, c->held[jump].time_ns);
    else if (steady < c->held_count || at_end)
        tell(c, 1, clock_verdict::count, c->held[0].time_ns);
    else
        return false;
    return true;
}

// Tells what the frames held tell by now (all of them at the end).
void decide(log_clock *c, bool at_end)
{
    while (c->held_count > 0 && (c->started ? tell_by_clock(c, at_end) : tell_first(c, at_end))) {
    }
}

} // namespace

void start_log_clock(log_clock *c, std::int64_t interval_ns, outlier_sink sink, void *context)
{
    c->far_ns = std::max(interval_ns, FAR_NS_MIN);
    c->started = false;
    c->clock_ns = 0;
    c->sink = sink;
    c->sink_context = context;
    c->held_count = 0;
    c->ready_count = 0;
    c->ready_next = 0;
}

void hold_frame(log_clock *c, const checked_frame &frame)
{
    c->held[c->held_count++] = frame;
    decide(c, false);
}

bool take_ready(log_clock *c, checked_frame *frame, bool *step_back)
{
    if (c->ready_next == c->ready_count)
        return false;
    *frame = c->ready[c->ready_next];
    *step_back = c->ready_step_back[c->ready_next];
    ++c->ready_next;
    return true;
}

void end_log_clock(log_clock *c)
{
    decide(c, true);
}

} // namespace busmeter

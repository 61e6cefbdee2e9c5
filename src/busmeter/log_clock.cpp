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

// Tells what the frames held tell by now (all of them at the end).
void decide(log_clock *c, bool at_end)
{
    while (c->held_count > 0) {
        const std::int64_t clock = c->clock_ns;
        if (c->started) {
            if (!far_apart(c, c->held[0].time_ns, clock)) {
                tell(c, 1, clock_verdict::count, clock);
                continue;
            }
            // The first frame held that is near the clock again, if any.
            std::size_t back = 1;
            while (back < c->held_count && far_apart(c, c->held[back].time_ns, clock))
                ++back;
            if (back < c->held_count) {
                tell(c, back, clock_verdict::outlier, clock);
            } else if (c->held_count > LOOK_AHEAD || (at_end && c->held_count > 1)) {
                // None came back: the log went on from there (at its end,
                // with fewer after it, as far as they tell).
                tell(c, 1, c->held[0].time_ns > clock ? clock_verdict::count
                                                      : clock_verdict::step_back,
                     clock);
            } else if (at_end) {
                tell(c, 1, clock_verdict::outlier, clock);
            } else {
                return;
            }
            continue;
        }
        // No clock yet. The first run: the frames up to the first jump.
        std::size_t jump = 1;
        while (jump < c->held_count &&
               !far_apart(c, c->held[jump - 1].time_ns, c->held[jump].time_ns))
            ++jump;
        if (jump == c->held_count) {
            if (jump > LOOK_AHEAD || at_end)
                tell(c, 1, clock_verdict::count, c->held[0].time_ns);
            else
                return;
            continue;
        }
        if (jump > LOOK_AHEAD) {
            tell(c, 1, clock_verdict::count, c->held[0].time_ns);
            continue;
        }
        // A short first run, then a jump: to a steady run, or not.
        std::size_t steady = jump + 1;
        while (steady < c->held_count &&
               !far_apart(c, c->held[steady - 1].time_ns, c->held[steady].time_ns))
            ++steady;
        if (steady - jump > LOOK_AHEAD)
            tell(c, jump, clock_verdict::unset, c->held[jump].time_ns);
        else if (steady < c->held_count || at_end)
            tell(c, 1, clock_verdict::count, c->held[0].time_ns);
        else
            return;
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

// busmeter: the clock of a log, kept from the faults of a logger's clock.
//
// A frame whose timestamp lies far from the log's clock (the latest
// timestamp counted) is held, with the frames after it, until they tell what
// it is. "Far" is more than an interval (and more than FAR_NS_MIN) either way:
// nearer, the meter counts a frame in its own interval, behind or not.
//
//  - The log comes back to its clock within LOOK_AHEAD frames: the frames
//    held before that are outliers (a corrupt timestamp, a few of them), and
//    are skipped as bad lines; the clock stays where it was.
//  - LOOK_AHEAD frames after it none comes back: the log goes on from the
//    far time. Ahead, that is a gap in the recording, counted as one; behind,
//    the logger's clock was set back, and the meter starts anew from there.
//  - The log ends first: as far as the frames held tell, with this one
//    difference: a last frame that jumps, with none after it, is an outlier.
//
// At the start of a log there is no clock yet: the first frames are held
// until LOOK_AHEAD more have come. A first run of at most LOOK_AHEAD frames
// far from a steady run after it (LOOK_AHEAD frames each near the one
// before) is a logger whose clock was not yet set: outliers. Any other first
// frame sets the clock.
//
// Each log read has its clock of its own. A frame held costs nothing but its
// place here: held frames are few, and frames near the clock (nearly all)
// pass straight on.
#ifndef ECHOPROBE_BUSMETER_LOG_CLOCK_H
#define ECHOPROBE_BUSMETER_LOG_CLOCK_H

#include "frame_check.h"

#include <cstddef>
#include <cstdint>

namespace busmeter {

constexpr std::size_t LOOK_AHEAD = 8;
constexpr std::int64_t FAR_NS_MIN = NS_PER_S;

enum class clock_verdict {
    count,      // near the clock, or a gap ahead: count it
    step_back,  // the clock was set back to it: start the meter anew, then count it
    outlier,    // far from the frames around it: a bad line
    unset,      // one of the first frames, far from the steady run after them
};

// A frame that is not counted, and why (outlier or unset); clock_ns is the
// clock it was judged by (for its report).
using outlier_sink = void (*)(void *context, const checked_frame &frame, clock_verdict verdict,
                              std::int64_t clock_ns);

constexpr std::size_t HELD_MOST = 2 * LOOK_AHEAD + 2;

struct log_clock {
    std::int64_t far_ns;
    bool started;       // a frame was passed on
    std::int64_t clock_ns; // the latest timestamp passed on
    outlier_sink sink;
    void *sink_context;
    checked_frame held[HELD_MOST];
    std::size_t held_count;
    // Told, to be passed on in their order.
    checked_frame ready[HELD_MOST];
    bool ready_step_back[HELD_MOST];
    std::size_t ready_count;
    std::size_t ready_next;
};

void start_log_clock(log_clock *c, std::int64_t interval_ns, outlier_sink sink, void *context);

// Whether a frame at time_ns may be passed on at once: nothing is held or
// waiting, and the clock is near.
inline bool passes_at_once(const log_clock *c, std::int64_t time_ns)
{
    return c->held_count == 0 && c->ready_next == c->ready_count && c->started &&
           time_ns - c->clock_ns <= c->far_ns && c->clock_ns - time_ns <= c->far_ns;
}

// A frame that passed at once, passed on.
inline void note_passed(log_clock *c, std::int64_t time_ns)
{
    if (time_ns > c->clock_ns)
        c->clock_ns = time_ns;
}

// A frame that did not pass at once, held until it is told; what becomes of
// it, and of those held before it, in their order: outliers to the sink,
// the others to take_ready.
void hold_frame(log_clock *c, const checked_frame &frame);

// The next frame told to be passed on, and whether the clock was set back to
// it; false when none is.
bool take_ready(log_clock *c, checked_frame *frame, bool *step_back);

// The end of the log: every frame still held is told.
void end_log_clock(log_clock *c);

} // namespace busmeter

#endif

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
// A frame held costs nothing but its place here: held frames are few, and
// frames near the clock (nearly all) pass straight on.
#ifndef ECHOPROBE_BUSMETER_LOG_CLOCK_H
#define ECHOPROBE_BUSMETER_LOG_CLOCK_H

#include "accounting.h"
#include "frame_memo.h"

#include <cstddef>
#include <cstdint>

namespace busmeter {

constexpr std::size_t LOOK_AHEAD = 8;
constexpr std::int64_t FAR_NS_MIN = NS_PER_S;

// A frame as it waits here, with what its report needs.
struct pending_frame {
    std::int64_t time_ns;
    int interface;
    frame_kind kind;
    measured_frame frame;
    const char *where;
    std::uint64_t line;
};

enum class clock_verdict {
    count,      // near the clock, or a gap ahead: count it
    step_back,  // the clock was set back to it: start the meter anew, then count it
    outlier,    // far from the frames around it: a bad line
    unset,      // one of the first frames, far from the steady run after them
};

// What becomes of a frame; clock_ns is the log's clock it was judged by
// (for an outlier's report).
using verdict_sink = void (*)(void *context, const pending_frame &frame, clock_verdict verdict,
                              std::int64_t clock_ns);

struct log_clock {
    std::int64_t far_ns;
    verdict_sink sink;
    void *sink_context;
    pending_frame held[2 * LOOK_AHEAD + 2];
    std::size_t held_count;
};

void start_log_clock(log_clock *c, std::int64_t interval_ns, verdict_sink sink, void *context);

// Whether a frame at time_ns may be counted at once: nothing is held, and
// the meter's clock (latest_ns, when started) is near.
inline bool passes_at_once(const log_clock *c, bool started, std::int64_t latest_ns,
                           std::int64_t time_ns)
{
    return c->held_count == 0 && started && time_ns - latest_ns <= c->far_ns &&
           latest_ns - time_ns <= c->far_ns;
}

// A frame that did not pass at once; what becomes of it, and of those held
// before it, goes to the sink, in their order, when it is told. started and
// latest_ns are the meter's, as for passes_at_once, and are asked again
// through clock_of after each frame counted.
using clock_reader = bool (*)(void *context, std::int64_t *latest_ns);
void hold_frame(log_clock *c, const pending_frame &frame, clock_reader clock_of);

// The end of the log: every frame still held is told.
void end_log_clock(log_clock *c, clock_reader clock_of);

} // namespace busmeter

#endif

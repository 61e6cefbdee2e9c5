// busmeter: the checks a frame of a log passes before it is counted, the
// same for every way a frame is read (the reference reading, the fast path,
// a live socket): its interface known or made known with its rates, its bits
// measured, its data phase with a rate. One function, so that no way of
// reading takes a frame another would refuse.
#ifndef ECHOPROBE_BUSMETER_FRAME_CHECK_H
#define ECHOPROBE_BUSMETER_FRAME_CHECK_H

#include "accounting.h"
#include "frame_memo.h"
#include "options.h"

#include <linux/can.h>

#include <cstddef>
#include <cstdint>

namespace busmeter {

// The interfaces of a run as the checks know them: the meter's, and the last
// one looked up, which most frames name again.
struct frame_checks {
    meter *m;
    const options *opts;
    int last_interface; // -1: none yet
};

void start_frame_checks(frame_checks *c, meter *m, const options *opts);

// A frame that passed: where it is counted, how, and where it came from.
struct checked_frame {
    std::int64_t time_ns;
    int interface;
    frame_kind kind;
    measured_frame frame;
    const char *where;  // the file's name, for reports
    const char *unit;   // what line counts: null for a text line, else "record",
                        // "block" or "object" of a binary log
    std::uint64_t line; // its line or record (0: none, live)
};

// The checks of a frame of the interface named (length bytes, not
// zero-terminated) at time_ns, as parse_canframe gave it (mtu CAN_MTU or
// CANFD_MTU). True with *out filled; false with the reason, a bad line's, in
// why: a timestamp out of the range of log lines (before the epoch, after
// 2262), no bit rate for the interface, more interfaces than the meter tells
// apart, a frame that cannot be on the bus as it is (a CAN FD remote
// request), a CAN FD frame with the bit-rate switch on an interface without
// a data bit rate.
bool check_frame(frame_checks *c, const char *name, std::size_t name_length,
                 std::int64_t time_ns, const struct canfd_frame &frame, int mtu,
                 checked_frame *out, char *why, std::size_t why_size);

} // namespace busmeter

#endif

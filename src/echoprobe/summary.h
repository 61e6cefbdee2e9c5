// The closing summary of a run (-s, -q), in the manner of ping's:
//
//   --- NAME echoprobe statistics ---
//   SENT frames sent, VERIFIED echoes verified, time MS ms, rate R echoes/s
//   echo time min/avg/max/p99 = MIN/AVG/MAX/P99 us     (or "echo time: no echoes")
//   N error frames                                      (with -e)
//   N frames of other traffic                           (with -o)
//   PEER: N frames received[, M frames of other traffic] (with -p; M with -o)
//
// and then the controller line (with -p the peer's as well), which its caller
// prints. The rate is the
// mean over the whole run, truncated; the times are whole microseconds (the
// mean truncated, the 99th percentile to within 1/16 of its value: see
// echo_times.h).
#pragma once

#include "echo_times.h"

#include <cstdint>

struct run_totals {
    const char *name;
    std::uint64_t sent;
    std::uint64_t verified;
    std::uint64_t elapsed_us;  // from the start of the exchange to its end
    const echo_times *times;
    bool error_frames_shown;  // -e
    std::uint64_t error_frames;
    bool other_traffic_shown;  // -o
    std::uint64_t other_traffic;  // frames from the bus passed over
    const char *peer;  // -p: the peer's name; null, none
    std::uint64_t peer_received;
    std::uint64_t peer_other_traffic;  // frames on the peer that were not the one in flight
};

void print_summary(const run_totals &totals);

// The closing summary of a run (-s, -q), in the manner of ping's: for each
// interface tested
//
//   --- NAME echoprobe statistics ---
//   SENT frames sent, VERIFIED echoes verified, time MS ms, rate R echoes/s
//   echo time min/avg/max/p99 = MIN/AVG/MAX/P99 us     (or "echo time: no echoes")
//   bus load ...                                        (a link with a bit rate: bus_load.h)
//   N writes found the transmit queue full              (with -W above 1, or when any did)
//   N error frames                                      (with -e)
//   N frames of other traffic                           (with -o)
//   N frames of the other interfaces tested             (with several interfaces)
//   PEER: N frames received[, M frames of other traffic][, K frames of the other interfaces tested]
//                                                       (each peer; M with -o, K with several)
//
// and then the controller line and those of its peers, which its caller
// prints. The rate is the mean over the whole run, truncated; the times are
// whole microseconds (the mean truncated, the 99th percentile to within 1/16
// of its value: see echo_times.h).
//
// A run of several interfaces closes with their total:
//
//   --- echoprobe total of N interfaces ---
//   P passed, F failed[ (NAME ...)][, R not run (NAME ...)][, S stopped (NAME ...)]
#pragma once

#include "command_line.h"
#include "echo_times.h"

#include <cstdint>

struct peer_totals {
    const char *name;
    std::uint64_t received;
    std::uint64_t other_traffic;  // frames on the peer that were not the one due
    std::uint64_t other_probes;   // frames of the run's other interfaces
};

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
    const peer_totals *peers;  // -p
    unsigned peer_count;
    const char *load_line;  // the bus load line; null or empty for none
    bool queue_full_shown;
    std::uint64_t queue_full;  // writes refused for a full transmit queue
    bool other_probes_shown;   // several interfaces
    std::uint64_t other_probes;  // frames of the other interfaces passed over
};

void print_summary(const run_totals &totals);

// What became of each interface of a run, for its total.
struct run_outcomes {
    unsigned interfaces;
    unsigned passed;
    const char *failed[MAX_INTERFACES];
    unsigned failed_count;
    const char *not_run[MAX_INTERFACES];
    unsigned not_run_count;
    const char *stopped[MAX_INTERFACES];  // still running when a signal ended the run
    unsigned stopped_count;
};

void print_total(const run_outcomes &outcomes);

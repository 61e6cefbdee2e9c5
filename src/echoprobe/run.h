// The run: its options, its probes (one per interface under test, in the
// order named), the status lines, and its end. Every probe ends through
// end_probe; once no probe is left the run ends in finish_run, the one place
// the process exits (a signal aside, which ends it as the signal would).
#pragma once

#include "command_line.h"
#include "probe.h"

#include <ev.h>
#include <sys/time.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>

struct run_state {
    run_options options;
    probe probes[MAX_INTERFACES];
    unsigned probe_count;  // the interfaces named, probes[0] to probes[probe_count - 1]
    bool several;          // more than one interface: names in messages, the total, recognition
    ev_timer status_watcher;    // the status lines, status_cb
    ev_timer duration_watcher;  // -w: the run's end, duration_cb
    // With a summary: SIGINT, SIGTERM and SIGHUP are noted by a handler and
    // acted on by ending_signal_watcher after the loop's next wake-up;
    // signal_wake_watcher bounds how late that can be.
    ev_check ending_signal_watcher;
    ev_timer signal_wake_watcher;
};

extern run_state m_run;
extern volatile sig_atomic_t m_ending_signal;

inline std::size_t frame_mtu()
{
    return m_run.options.fd_frames ? CANFD_MTU : CAN_MTU;
}

// Whether each frame's write is clocked: for its deadline or its echo time.
inline bool frames_clocked()
{
    return m_run.options.timeout > 0 || m_run.options.summary;
}

// The poll backend: the exchange starts and stops its watchers as frames
// come and go, which epoll pays for with epoll_ctl calls each time, poll with
// none. libev reads LIBEV_FLAGS instead, when it is set; a backend named
// there that this system lacks gives no loop.
inline constexpr unsigned EVENT_LOOP_FLAGS = EVBACKEND_POLL;

struct ev_loop *make_event_loop();

// The device lines, every probe's set-up, the status timer and the first
// frames. Returns false when a bounded run cannot be made: a set-up failed
// under -n, -w or -t (every probe's set-up is tried, each failure reported).
bool start_run(struct ev_loop *loop);

// A probe's end: outcome is passed, failed or not_run. A bounded run that
// passed prints its status line once more; without a summary, after a
// report, the controller line of controller_of (the interface the report
// named) follows. The run ends once no probe is left.
void end_probe(struct ev_loop *loop, probe *p, probe_state outcome, const char *controller_of);

// A frame that did not go out, or one that could not be read whole, leaves
// the probe nothing to go on with: the failed call ("write: ..."; named
// with the interface beside other probes, and always for a peer's read).
void transfer_failed(struct ev_loop *loop, probe *p, const char *call, ssize_t result,
                     const char *peer = nullptr);

// Prints the summary of every probe (when asked) and, with several, their
// total, and exits with the run's status.
[[noreturn]] void finish_run();

// The run's status from what became of its probes: 1 when any failed, else 2
// when any could not be tested, else 0.
int run_status();

// Mean verified frames per second since start: the quotient truncated, its
// low 32 bits taken as signed. A clock set back before start makes the
// elapsed time a huge unsigned number, and the rate 0; so does no time at all.
int status_rate(std::uint64_t rx_count, const struct timeval &start, const struct timeval &now);

void print_status(const probe &p);

std::uint64_t elapsed_us_since(const struct timespec &start);

void status_cb(struct ev_loop *loop, ev_timer *watcher, int events);
void duration_cb(struct ev_loop *loop, ev_timer *watcher, int events);

// echoprobe's command line: what a run is asked to do, and the exit statuses
// every way of ending it shares.
#pragma once

#include <net/if.h>

#include <cstdint>

// Exit statuses, one scheme for every way a run ends. A run ended by SIGINT,
// SIGTERM or SIGHUP ends as the signal would (130, 143, 129 in a shell). With
// several interfaces the run's status is 1 when any of them failed the test,
// otherwise 2 when any could not be tested, otherwise 0.
inline constexpr int STATUS_PASSED = 0;   // a bounded run completed; help, version
inline constexpr int STATUS_FAILED = 1;   // the interface failed: a mismatch, no echo in time, bus-off
inline constexpr int STATUS_NOT_RUN = 2;  // usage error, failed write or read, failed set-up
inline constexpr int PROCEED = -1;        // from parse_command_line: run the test

// The echo deadline of a bounded run (-n, -w) that names none (-t): a bounded
// run always ends, also when an echo never comes.
inline constexpr double DEFAULT_BOUNDED_TIMEOUT = 1.0;
inline constexpr const char *DEFAULT_BOUNDED_TIMEOUT_TEXT = "1";

inline constexpr unsigned MAX_INTERFACES = 8;  // interfaces probed at once
inline constexpr unsigned MAX_PEERS = 4;       // peers of one interface
inline constexpr unsigned MAX_WINDOW = 64;     // -W: frames in flight on one interface
inline constexpr unsigned MAX_PEER_OPTIONS = MAX_INTERFACES * MAX_PEERS;

// One -p: PEER for every interface under test, or IFACE=PEER for one.
struct peer_option {
    char interface[IFNAMSIZ];  // "" for every interface
    char peer[IFNAMSIZ];
};

// What the command line asks for; zero is a plain run on can0.
struct run_options {
    const char *interfaces[MAX_INTERFACES];  // the interfaces to test, in their order
    unsigned interface_count;  // 1 or more once parsed: can0 when none is named
    bool fd_frames;            // -f: CAN FD frames, 72-byte records
    std::uint64_t count;       // -n: verified echoes that end the run; 0, no end
    double timeout;            // -t, or the default of a bounded run: seconds an echo may take; 0, no deadline
    const char *timeout_text;  // the deadline as given, for the report
    double duration;           // -w: seconds after which the run ends; 0, no end
    bool error_frames;         // -e: receive and show the interface's error frames
    bool summary;              // -s (or -q): closing summary
    bool quiet;                // -q: no status lines
    bool other_traffic;        // -o: pass over frames from the bus, and count them
    peer_option peers[MAX_PEER_OPTIONS];  // -p, in their order
    unsigned peer_count;
    double interval;           // -i: seconds of pause between a verified frame and the next write; 0, none
    unsigned window;           // -W: frames in flight on an interface, 1 to MAX_WINDOW (1 when not given)
};

extern const char USAGE[];
extern const char HELP[];

// Fills the options from the command line. Returns PROCEED to run the test,
// or the exit status once help, the version or a usage error is printed.
// Options and the interfaces may come in any order, also under POSIXLY_CORRECT.
int parse_command_line(int argc, char **argv, run_options *options);

// The peers of one interface under test, in the order given: those of every
// interface, and its own (IFACE=PEER). Returns their number, at most MAX_PEERS.
unsigned peers_of(const run_options &options, const char *interface,
                  const char *peers[MAX_PEERS]);

// Whether the run ends by itself once it went well (-n, -w).
inline bool is_bounded(const run_options &options)
{
    return options.count != 0 || options.duration > 0;
}

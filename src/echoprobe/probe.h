// One probe per interface under test: its sender, its receivers (the echo
// socket on its own interface and a socket on each peer), the frames it has
// in flight and its own figures. The probes of a run share nothing but the
// run's options and clock; each reaches the others only to recognise their
// frames on a bus they share.
#pragma once

#include "bus_load.h"
#include "command_line.h"
#include "echo_times.h"
#include "frame_stream.h"

#include <ev.h>
#include <linux/can.h>
#include <net/if.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

// The frames a probe keeps: those in flight and, behind them, the last ones
// verified, which the receivers of another probe on the same bus may still be
// about to read (the echo and the other controller's copy come at once, and
// the other probe may read a pass of the loop later).
inline constexpr unsigned SENT_RING = 4 * MAX_WINDOW;

struct probe;

// A socket on which every frame the probe writes must arrive, in the order
// written. The frame it waits for is always `next`: the frames before it it
// has received, those from it on up to the probe's last written are due.
struct receiver {
    ev_io watcher;  // EV_READ, receiver_cb; active while it listens
    char name[IFNAMSIZ];  // the interface it is bound to, which its reports name
    probe *owner;
    bool is_echo;        // the echo socket; otherwise a peer's
    bool maybe_ready;    // the loop said it is readable, or a write may have brought its frame at once
    bool echo_at_once;   // the last read straight after a write found the frame there
    unsigned late_writes;  // writes since a read straight after one last found nothing
    std::uint64_t next;      // the number of the frame it waits for
    std::uint64_t received;  // frames found equal (for the echo: echoes verified)
    std::uint64_t other_traffic;  // -o: frames passed over
    std::uint64_t other_probes;   // frames of the run's other probes passed over
    // A frame taken as ours that another probe also had in flight: its
    // number, until a second copy of it comes (the other probe's); 0 none.
    std::uint64_t ambiguous;
    std::uint64_t seen_of[MAX_INTERFACES];  // each other probe's last frame recognised here
};

struct sent_frame {
    struct canfd_frame frame;
    double written_at;  // seconds on the monotonic clock, when the run clocks its frames
};

enum class probe_state : unsigned char {
    unused,      // no interface in this place
    unprepared,  // set-up failed in an unbounded run: zero status lines until the end
    running,
    passed,      // a bounded run completed
    failed,      // the interface failed the test
    not_run,     // a frame could not be written or read whole
};

struct probe {
    char name[IFNAMSIZ];
    unsigned index;  // its place among the run's probes; its stream has seed index + 1
    int ifindex;
    probe_state state;
    int send_fd;
    ev_io write_watcher;  // EV_WRITE, write_ready_cb: only once a write would block
    receiver echo;
    receiver peers[MAX_PEERS];
    unsigned peer_count;
    // The oldest frame in flight is due (-t), deadline_cb; armed lazily: it
    // may fire for a frame already verified and is then set for the oldest.
    ev_timer deadline_watcher;
    ev_timer pacing_watcher;  // -i, or a full transmit queue with nothing in flight: pacing_cb
    ev_io error_watcher;      // -e: the error-frame socket, EV_READ, error_frame_cb
    frame_stream stream;
    struct canfd_frame draft;  // the record every frame is drawn into: never cleared
    sent_frame ring[SENT_RING];
    std::uint64_t drawn;    // frames drawn: frame `drawn` is the last (numbers from 1)
    std::uint64_t sent;     // frames written
    std::uint64_t retired;  // frames every receiver has: 1 to `retired`
    bool write_blocked;  // a write would block: write_watcher waits for room
    bool queue_full;     // the transmit queue was full: the next write waits for an echo
    bool pausing;        // pacing_watcher runs: the next write waits for it
    unsigned pass;            // the loop's pass (its iteration + 1) that pass_end is for
    std::uint64_t pass_end;   // the frames it may have written by the end of that pass
    double queue_full_since;  // the first write refused while nothing was in flight; 0 none
    std::uint64_t queue_full_count;  // writes refused for a full transmit queue
    std::uint64_t error_frames;
    frame_bits bits;  // the bus time of the frames written, with a summary
    echo_times times;
    struct timeval start_time;  // the start of the exchange, wall clock: the status rate
    struct timespec started;    // the same on the monotonic clock
    std::uint64_t elapsed_us;   // from started to the probe's end, once it ended
};

// The frame of that number (from 1), in flight or among the last verified.
inline sent_frame &frame_number(probe &p, std::uint64_t number)
{
    return p.ring[(number - 1) % SENT_RING];
}

inline const sent_frame &frame_number(const probe &p, std::uint64_t number)
{
    return p.ring[(number - 1) % SENT_RING];
}

// Whether frame `number` still stands in the ring.
inline bool is_kept(const probe &p, std::uint64_t number)
{
    return number >= 1 && number <= p.drawn && p.drawn - number < SENT_RING;
}

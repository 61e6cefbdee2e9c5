// busmeter: frames of a live interface, from a raw socket with the kernel's
// receive timestamps.
#ifndef ECHOPROBE_BUSMETER_LIVE_H
#define ECHOPROBE_BUSMETER_LIVE_H

#include <linux/can.h>

#include <cstddef>
#include <cstdint>

namespace busmeter {

// The receive queue asked for: about 16 thousand frames (the kernel keeps
// twice this, and a frame takes about 1 KB of it), some two seconds of a
// full 1 Mbit/s bus, against a scheduler that leaves busmeter waiting. Past
// the system's limit (net.core.rmem_max) only with CAP_NET_ADMIN.
constexpr int LIVE_QUEUE_BYTES = 8 << 20;

struct live_socket {
    int fd;
    bool fd_frames; // the interface's MTU is CANFD_MTU
};

// Opens a raw socket on name that receives every frame on it, those of other
// sockets of this host too, error frames included, with kernel timestamps;
// CAN FD frames as well when the interface's MTU is 72, with a receive
// queue of LIVE_QUEUE_BYTES where the kernel allows it. False with the
// failed step and its reason in why.
bool open_live(live_socket *s, const char *name, char *why, std::size_t why_size);

enum class live_event { frame, tick, stop, failed };

// Waits for the next frame until the realtime clock reaches wake_ns, or a
// signal of catch_stop_signals() arrives. frame: *frame, *mtu and *time_ns
// (the kernel's timestamp) are set. tick: wake_ns came and no frame is
// waiting any more, *time_ns is now.
live_event next_live(live_socket *s, std::int64_t wake_ns, struct canfd_frame *frame, int *mtu,
                     std::int64_t *time_ns, char *why, std::size_t why_size);

// The frames the kernel dropped since the socket was opened, its receive
// queue being full (busmeter read too slowly for a while); 0 when the
// kernel does not tell.
std::uint64_t live_dropped(const live_socket *s);

// From now on SIGINT, SIGTERM and SIGHUP end the wait with stop.
void catch_stop_signals();

std::int64_t realtime_ns();

void close_live(live_socket *s);

} // namespace busmeter

#endif

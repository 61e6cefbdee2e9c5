// A probe's exchange: it writes its frames while its window has room (-W,
// one by default), reads each receiver straight after a write or when the
// loop says it is readable, and checks every frame a receiver gets, in
// order, against the oldest frame due there. The loop is waited in only
// when a call says it would block; a probe gives the loop its turn after a
// bounded number of rounds, so that timers and the other probes are served.
//
// With one frame in flight (-W 1) the reports are those echoprobe has always
// printed; with a window they name the frame's place in the sequence (from
// 1, the count of frames sent):
//
//   NAME: frame N: data len mismatch: SENT RECEIVED   (and the other differences)
//   NAME: frame M came before frame N                 (N missing, or late)
//   NAME: extra copy of frame M
//   NAME: no echo of frame N within T s               (the echo's deadline)
//   PEER: frame N not received within T s             (a peer's)
#pragma once

#include "probe.h"
#include "set_up.h"

#include <ev.h>

// The probe at place index of the run, on the sockets made for it, with its
// peers' names in the order of its peer sockets. It is running from then on.
void prepare_probe(probe *p, unsigned index, const char *name, const probe_sockets &sockets,
                   const char *const *peers, unsigned peer_count);

// Starts the exchange: the first write waits for the send socket.
void start_exchange(struct ev_loop *loop, probe *p);

// Stops every watcher of the probe; with close_sockets also closes its sockets.
void stop_exchange(struct ev_loop *loop, probe *p, bool close_sockets);

// Writes and reads what the probe may, then leaves the watchers it needs
// active: the sender's when a write would block, each receiver's while it
// listens. The callbacks below come here.
void pump(struct ev_loop *loop, probe *p);

void write_ready_cb(struct ev_loop *loop, ev_io *watcher, int events);
void receiver_cb(struct ev_loop *loop, ev_io *watcher, int events);
void deadline_cb(struct ev_loop *loop, ev_timer *watcher, int events);
void pacing_cb(struct ev_loop *loop, ev_timer *watcher, int events);
void error_frame_cb(struct ev_loop *loop, ev_io *watcher, int events);

// Whether the receiver waits for frames: while any is due there, and always
// beside other probes, whose frames must be read while they are in flight.
bool listens(const probe &p, const receiver &r);

// Seconds on the monotonic clock.
double monotonic_seconds();

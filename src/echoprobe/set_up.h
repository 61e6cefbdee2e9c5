// The sockets of a probe: raw CAN sockets bound to its interface and to its
// peers', non-blocking, each made in its turn; a failed step is reported
// through the system's error report ("SIOCGIFINDEX: No such device"), or with
// the interface's name before it when named ("can1: bind: No such device").
#pragma once

#include "command_line.h"

// Creates a raw CAN socket bound to the interface: for data frames (CAN FD
// frames with fd_frames), or for error frames alone. On failure reports the
// failed step, closes the socket if it was made, and returns -1. The
// interface's index goes to *index if given.
int open_bound_socket(const char *name, bool error_frames, bool fd_frames, bool named,
                      int *index = nullptr);

// The sockets of one probe, in their order, each only once the one before it
// was made: send, receive, with error_frames the error-frame socket, then one
// per peer. A peer must be another interface than the probe's (not another
// name of it). Fills fds (send, receive, error or -1, then the peers') and
// *index (the interface's); on a failure closes all that were made and
// returns false.
struct probe_sockets {
    int send;
    int receive;
    int error;
    int peers[MAX_PEERS];
    int index;
};
bool open_probe_sockets(const char *name, const char *const *peers, unsigned peer_count,
                        bool error_frames, bool fd_frames, bool named, probe_sockets *sockets);

// Closes the sockets that were made, and marks them -1.
void close_probe_sockets(probe_sockets *sockets);

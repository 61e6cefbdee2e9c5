// echoprobe: self-test of CAN interfaces (can0 unless others are named)
// through the kernel's local loopback. One probe per interface, all in one
// event loop: each sends its own stream of pseudo-random frames on a socket
// and checks each one as it comes back on a second (and on each peer's, -p),
// with up to a window of frames in flight (-W, one by default). A status line
// once a second; the first difference ends a probe with its report and the
// controller's view of the link; the run ends when no probe is left. With -e
// a third socket shows the interface's error frames; with -s the run ends on
// a summary. On a bus shared with other nodes: -o passes over their frames,
// -i paces the frames. The concerns sit beside this module: run.cpp (the
// run and its end), exchange.cpp (a probe's frames), set_up.cpp (sockets).

#include "command_line.h"
#include "run.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // The run is normally ended by a signal: no line may wait in a buffer for
    // an exit that never comes, whether stdout is a terminal, a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0); // NOLINT(cert-err33-c): fails only for a bad mode

    const int status = parse_command_line(argc, argv, &m_run.options);
    if (status != PROCEED)
        return status;

    struct ev_loop *loop = make_event_loop();
    if (loop == nullptr) {
        fputs("echoprobe: no usable event loop\n", stderr);
        return STATUS_NOT_RUN;
    }
    if (!start_run(loop))
        return STATUS_NOT_RUN;

    ev_run(loop, 0);
    return 0;
}

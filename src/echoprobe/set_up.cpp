#include "set_up.h"

#include "command_line.h"
#include "error_frames.h"
#include "socket_calls.h"

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// What the raw protocol reads of a sockaddr_can: family, index and the
// (unused) transport pair.
constexpr socklen_t CAN_ADDR_LEN = 16;

void report_step(const char *step, bool named, const char *name)
{
    if (named)
        fprintf(stderr, "%s: %s: %s\n", name, step, std::strerror(errno));
    else
        perror(step);
}

int failed_step(int fd, const char *step, bool named, const char *name)
{
    report_step(step, named, name);
    if (fd >= 0)
        (void)socket_layer->close(fd);
    return -1;
}

// The data socket's options: CAN FD frames when asked for, on an interface
// whose MTU is that of CAN FD frames; local loopback on.
bool configure_data_socket(int fd, struct ifreq *ifr, const char *name, bool fd_frames, bool named)
{
    if (fd_frames) {
        if (socket_layer->ioctl(fd, SIOCGIFMTU, ifr) < 0) {
            report_step("SIOCGIFMTU", named, name);
            return false;
        }
        if (ifr->ifr_mtu != static_cast<int>(CANFD_MTU)) {
            fprintf(stderr, "echoprobe: %s is no CAN FD interface (MTU %d, not %d)\n", name,
                    ifr->ifr_mtu, static_cast<int>(CANFD_MTU));
            return false;
        }
        const int on = 1;
        if (socket_layer->setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) < 0) {
            report_step("CAN_RAW_FD_FRAMES", named, name);
            return false;
        }
    }
    const int loopback = 1;
    (void)socket_layer->setsockopt(fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &loopback, sizeof loopback);
    return true;
}

}  // namespace

int open_bound_socket(const char *name, bool error_frames, bool fd_frames, bool named, int *index)
{
    // Non-blocking: the exchange writes and reads whenever it may, and waits
    // in the loop only when a call says it would block.
    const int fd = socket_layer->socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0)
        return failed_step(-1, "socket", named, name);

    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, name, std::strlen(name));
    if (socket_layer->ioctl(fd, SIOCGIFINDEX, &ifr) < 0)
        return failed_step(fd, "SIOCGIFINDEX", named, name);
    const int ifindex = ifr.ifr_ifindex;
    if (index != nullptr)
        *index = ifindex;

    if (error_frames ? !configure_error_socket(fd, named ? name : nullptr)
                     : !configure_data_socket(fd, &ifr, name, fd_frames, named)) {
        (void)socket_layer->close(fd);
        return -1;
    }

    struct sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifindex;
    if (socket_layer->bind(fd, reinterpret_cast<struct sockaddr *>(&addr), CAN_ADDR_LEN) < 0)
        return failed_step(fd, "bind", named, name);
    return fd;
}

bool open_probe_sockets(const char *name, const char *const *peers, unsigned peer_count,
                        bool error_frames, bool fd_frames, bool named, probe_sockets *sockets)
{
    *sockets = probe_sockets{-1, -1, -1, {}, 0};
    for (int &fd : sockets->peers)
        fd = -1;
    bool ready = (sockets->send = open_bound_socket(name, false, fd_frames, named, &sockets->index)) >= 0 &&
                 (sockets->receive = open_bound_socket(name, false, fd_frames, named)) >= 0 &&
                 (!error_frames || (sockets->error = open_bound_socket(name, true, fd_frames, named)) >= 0);
    for (unsigned i = 0; ready && i < peer_count; ++i) {
        // The peer's socket is a receive socket like the echo's, on the peer's
        // interface, which must be another than the probe's (another name of
        // the same interface passes the command line).
        int peer_index = 0;
        sockets->peers[i] = open_bound_socket(peers[i], false, fd_frames, true, &peer_index);
        ready = sockets->peers[i] >= 0;
        if (ready && peer_index == sockets->index) {
            fprintf(stderr, "echoprobe: peer %s is the interface under test (index %d)\n", peers[i],
                    peer_index);
            ready = false;
        }
    }
    if (ready)
        return true;
    close_probe_sockets(sockets);
    return false;
}

void close_probe_sockets(probe_sockets *sockets)
{
    for (int *fd : {&sockets->send, &sockets->receive, &sockets->error})
        if (*fd >= 0) {
            (void)socket_layer->close(*fd);
            *fd = -1;
        }
    for (int &fd : sockets->peers)
        if (fd >= 0) {
            (void)socket_layer->close(fd);
            fd = -1;
        }
}

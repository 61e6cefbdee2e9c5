// busmeter: the live raw socket.

#include "live.h"

#include <linux/can/raw.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace busmeter {

namespace {

volatile std::sig_atomic_t m_stop_signal = 0;

void stop_cb(int signal_number)
{
    m_stop_signal = signal_number;
}

bool step_failed(const char *step, char *why, std::size_t why_size)
{
    (void)std::snprintf(why, why_size, "%s: %s", step, std::strerror(errno));
    return false;
}

} // namespace

void catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = stop_cb;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: poll returns at once with EINTR.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
}

std::int64_t realtime_ns()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool open_live(live_socket *s, const char *name, char *why, std::size_t why_size)
{
    s->fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (s->fd < 0)
        return step_failed("socket", why, why_size);
    struct ifreq ifr {};
    // The name was checked to fit (options.cpp).
    (void)std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    if (ioctl(s->fd, SIOCGIFINDEX, &ifr) < 0)
        return step_failed("SIOCGIFINDEX", why, why_size);
    const int index = ifr.ifr_ifindex;
    if (ioctl(s->fd, SIOCGIFMTU, &ifr) < 0)
        return step_failed("SIOCGIFMTU", why, why_size);
    s->fd_frames = ifr.ifr_mtu == CANFD_MTU;
    const int on = 1;
    if (s->fd_frames &&
        setsockopt(s->fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) < 0)
        return step_failed("CAN_RAW_FD_FRAMES", why, why_size);
    const can_err_mask_t every_error = CAN_ERR_MASK;
    if (setsockopt(s->fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &every_error, sizeof every_error) < 0)
        return step_failed("CAN_RAW_ERR_FILTER", why, why_size);
    // The kernel's local loopback is on by default; said here, as it is what
    // brings the frames of this host's other sockets.
    if (setsockopt(s->fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &on, sizeof on) < 0)
        return step_failed("CAN_RAW_LOOPBACK", why, why_size);
    if (setsockopt(s->fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) < 0)
        return step_failed("SO_TIMESTAMPNS", why, why_size);
    // Beyond the system's limit where busmeter may go there, else up to it;
    // a smaller queue is no failure: what it drops is said at the end.
    const int room = LIVE_QUEUE_BYTES;
    if (setsockopt(s->fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) < 0)
        (void)setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    struct sockaddr_can address {};
    address.can_family = AF_CAN;
    address.can_ifindex = index;
    if (bind(s->fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) < 0)
        return step_failed("bind", why, why_size);
    return true;
}

namespace {

// One record from the socket, which poll found readable, with its kernel
// timestamp (the time of the read where the kernel gave none). again: the
// read was interrupted.
live_event receive(live_socket *s, struct canfd_frame *frame, int *mtu, std::int64_t *time_ns,
                   char *why, std::size_t why_size)
{
    struct iovec io {frame, sizeof *frame};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
    struct msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(s->fd, &message, 0);
    if (got < 0 && errno == EINTR)
        return live_event::tick;
    if (got < 0) {
        step_failed("recvmsg", why, why_size);
        return live_event::failed;
    }
    if (got != CAN_MTU && got != CANFD_MTU) {
        (void)std::snprintf(why, why_size, "recvmsg: a record of %zd bytes", got);
        return live_event::failed;
    }
    *mtu = static_cast<int>(got);
    *time_ns = realtime_ns();
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            struct timespec stamp {};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            *time_ns = static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        }
    }
    return live_event::frame;
}

} // namespace

live_event next_live(live_socket *s, std::int64_t wake_ns, struct canfd_frame *frame, int *mtu,
                     std::int64_t *time_ns, char *why, std::size_t why_size)
{
    for (;;) {
        if (m_stop_signal)
            return live_event::stop;
        // Past wake_ns the frames already received come first (their
        // timestamps are earlier), then the tick.
        const std::int64_t now = realtime_ns();
        const std::int64_t wait_ms = now >= wake_ns ? 0 : (wake_ns - now + 999999) / 1000000;
        struct pollfd watch {s->fd, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(wait_ms));
        if (ready < 0 && errno != EINTR) {
            step_failed("poll", why, why_size);
            return live_event::failed;
        }
        if (ready > 0) {
            const live_event got = receive(s, frame, mtu, time_ns, why, why_size);
            if (got != live_event::tick) // a read cut short by a signal: look again
                return got;
            continue;
        }
        if (ready == 0 && realtime_ns() >= wake_ns) {
            *time_ns = realtime_ns();
            return live_event::tick;
        }
    }
}

std::uint64_t live_dropped(const live_socket *s)
{
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (getsockopt(s->fd, SOL_SOCKET, SO_MEMINFO, info, &length) < 0 ||
        length < sizeof info[0] * (SK_MEMINFO_DROPS + 1))
        return 0;
    return info[SK_MEMINFO_DROPS];
}

void close_live(live_socket *s)
{
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
}

} // namespace busmeter

// echoprobe: self-test of a CAN interface (can0 unless another is named)
// through the kernel's local loopback. Two raw sockets, one to send and one to
// receive; one pseudo-random frame in flight at a time; the next goes out only
// once the previous one came back unchanged. A status line once a second; the
// first difference is reported and ends the run with status 1, with the
// controller's view of the link after it. With -e a third socket shows the
// interface's error frames; with -s the run ends on a summary. On a bus shared
// with other nodes: -o passes over their frames, -p names a second interface
// (slot 1) that must receive each frame too, -i paces the frames.

#include "command_line.h"
#include "controller.h"
#include "echo_times.h"
#include "error_frames.h"
#include "frame_check.h"
#include "frame_origin.h"
#include "echoprobe/lib.h"
#include "summary.h"

#include <ev.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

struct device {
    char name[IFNAMSIZ];
    ev_io read_watcher;   // receive socket, EV_READ, read_cb
    ev_io write_watcher;  // send socket, EV_WRITE, write_cb
    struct canfd_frame tx_frame;  // classic runs use only the first CAN_MTU bytes
    struct canfd_frame rx_frame;
    std::uint64_t tx_count;
    std::uint64_t rx_count;  // echoes found equal to the frame sent
    struct timeval start_time;
    // The echo of the frame in flight is due (-t), echo_deadline_cb; it also
    // clocks the echo (echo_time_of).
    ev_timer deadline_watcher;
    ev_io error_watcher;  // -e: the error-frame socket, EV_READ, error_frame_cb
    std::uint64_t error_frames;
    struct timespec started;  // the start of the exchange, on the monotonic clock
    echo_times times;
    // -o: frames passed over; in slot 0 those from the bus, in the peer's
    // slot those that were not the frame in flight.
    std::uint64_t other_traffic;
    // -p: in slot 0 the peer's slot, in the peer's slot the one that sends;
    // null without a peer. The peer's slot uses name, read_watcher (the peer
    // socket, peer_read_cb), rx_frame, rx_count (frames received equal to the
    // one sent) and other_traffic.
    device *partner;
    ev_timer pacing_watcher;  // -i: the pause before the next write, pacing_cb
};

// offsetof on the watcher members, below, is defined for standard-layout types.
static_assert(std::is_standard_layout_v<device>);
static_assert(IFNAMSIZ == 16 && CAN_MTU == 16 && CANFD_MTU == 72);
static_assert(offsetof(struct canfd_frame, flags) == 5 && offsetof(struct canfd_frame, data) == 8);

static device m_device[4];
static run_options m_options;
static ev_timer show_status_watcher;
static ev_timer duration_watcher;      // -w: the run's end, duration_cb
// With a summary: SIGINT, SIGTERM and SIGHUP are noted by note_ending_signal
// and acted on by ending_signal_watcher (end_by_signal_cb) after the loop's
// next wake-up; signal_wake_watcher bounds how late that can be.
static volatile sig_atomic_t m_ending_signal;
static ev_check ending_signal_watcher;
static ev_timer signal_wake_watcher;

// What the raw protocol reads of a sockaddr_can: family, index and the
// (unused) transport pair.
static constexpr socklen_t CAN_ADDR_LEN = 16;

// The kernel marks every CAN FD frame it delivers with CANFD_FDF (Linux 6.1
// does, on vcan as on the third socket; older kernels do not). It is not the
// sender's choice, so it is neither compared nor shown.
static constexpr __u8 KERNEL_SET_FD_FLAGS = CANFD_FDF;

// Without a deadline, a summary still needs each echo's time: the deadline
// watcher then runs with this span (about 11.6 days) and reports nothing.
static constexpr double ECHO_CLOCK_ONLY_SPAN = 1e6;

// The watchers are members of their slot: a callback steps back from the
// watcher it is handed to the slot that holds it. That address is the slot's
// own, so aligned for it: the step goes through void * to say so.
template <typename Watcher>
static device *slot_of(Watcher *watcher, std::size_t member_offset)
{
    void *slot = reinterpret_cast<char *>(watcher) - member_offset;
    return static_cast<device *>(slot);
}

static std::size_t frame_mtu()
{
    return m_options.fd_frames ? CANFD_MTU : CAN_MTU;
}

static bool echoes_clocked()
{
    return m_options.timeout > 0 || m_options.summary;
}

static double echo_clock_span()
{
    return m_options.timeout > 0 ? m_options.timeout : ECHO_CLOCK_ONLY_SPAN;
}

// ---- The end of a run -------------------------------------------------------

static std::uint64_t elapsed_us_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t us = (static_cast<std::int64_t>(now.tv_sec) - start.tv_sec) * 1000000 +
                            (now.tv_nsec - start.tv_nsec) / 1000;
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

static void print_closing_summary(const device &slot)
{
    const device *peer = slot.partner;
    const run_totals totals{slot.name,
                            slot.tx_count,
                            slot.rx_count,
                            elapsed_us_since(slot.started),
                            &slot.times,
                            m_options.error_frames,
                            slot.error_frames,
                            m_options.other_traffic,
                            slot.other_traffic,
                            peer != nullptr ? peer->name : nullptr,
                            peer != nullptr ? peer->rx_count : 0,
                            peer != nullptr ? peer->other_traffic : 0};
    print_summary(totals);
    print_controller_line(slot.name);
    if (peer != nullptr)
        print_controller_line(peer->name);
}

// Every way a run ends but a signal: the summary when asked (which holds the
// controller line), otherwise the controller line after a report of what
// went wrong with the interface.
[[noreturn]] static void end_run(const device &slot, int status, bool after_report)
{
    if (m_options.summary)
        print_closing_summary(slot);
    else if (after_report)
        print_controller_line(slot.name);
    exit(status);
}

// A report about the peer's frame (-p): the summary when asked, which holds
// both controller lines, otherwise the peer's controller line after it.
[[noreturn]] static void end_run_after_peer_report(const device &slot)
{
    if (m_options.summary)
        print_closing_summary(slot);
    else
        print_controller_line(slot.partner->name);
    exit(STATUS_FAILED);
}

// A frame that did not go out, or an echo that could not be read, leaves the
// exchange nothing to go on with: the test could not be run. A failed read on
// the peer names it (PEER: read: ...).
[[noreturn]] static void transfer_failed(const device &slot, const char *call, ssize_t result,
                                         const char *peer = nullptr)
{
    if (result >= 0)
        errno = EIO;  // short transfer: the call itself set no error
    if (peer != nullptr)
        fprintf(stderr, "%s: %s: %s\n", peer, call, std::strerror(errno));
    else
        perror(call);
    end_run(slot, STATUS_NOT_RUN, false);
}

// Mean verified frames per second since start: the quotient truncated, its
// low 32 bits taken as signed. A clock set back before start makes the elapsed
// time a huge unsigned number, and the rate 0; so does no time at all.
static int status_rate(std::uint64_t rx_count, const struct timeval &start,
                       const struct timeval &now)
{
    const std::int64_t elapsed_us =
        (static_cast<std::int64_t>(now.tv_sec) - start.tv_sec) * 1000000 +
        (now.tv_usec - start.tv_usec);
    const auto divisor = static_cast<std::uint64_t>(elapsed_us);
    if (divisor == 0)
        return 0;
    return static_cast<int>(static_cast<std::uint32_t>(rx_count * 1000000 / divisor));
}

static void print_status(const device &slot)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    printf("%s: %llu %llu %d\n", slot.name, static_cast<unsigned long long>(slot.tx_count),
           static_cast<unsigned long long>(slot.rx_count),
           status_rate(slot.rx_count, slot.start_time, now));
}

// A bounded run (-n, -w) that went well: the status line once more, status 0.
[[noreturn]] static void end_bounded_run(const device &slot)
{
    if (!m_options.quiet)
        print_status(slot);
    end_run(slot, STATUS_PASSED, false);
}

// ---- The exchange -----------------------------------------------------------

static void write_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    device *slot = slot_of(watcher, offsetof(device, write_watcher));
    struct canfd_frame *cf = &slot->tx_frame;

    // The draw order is part of the sequence every run repeats: kind,
    // identifier, length code, for FD the bit-rate switch, then the data bytes
    // in order. Bytes from the length onwards keep what earlier frames left
    // there. FD has no remote requests.
    if (rand() & 1)
        cf->can_id = (static_cast<canid_t>(rand()) & CAN_EFF_MASK) | CAN_EFF_FLAG;
    else
        cf->can_id = static_cast<canid_t>(rand()) & CAN_SFF_MASK;
    if (m_options.fd_frames) {
        cf->len = can_dlc2len(static_cast<__u8>(rand() % 16));
        cf->flags = (rand() & 1) ? CANFD_BRS : 0;
    } else {
        cf->len = static_cast<__u8>(rand() % 9);
        if (cf->len == 0)
            cf->can_id |= CAN_RTR_FLAG;
    }
    for (int i = 0; i < cf->len; ++i)
        cf->data[i] = static_cast<__u8>(rand() & 0xFF);

    // A deadline counts from just before the write, not from the loop's
    // wake-up, which a slow status line in the same pass may have pushed back:
    // the one clock read of a frame. Without a deadline the echo's time counts
    // from that wake-up, which is there for the taking: the loop read the
    // clock when it woke to write.
    const bool clocked = echoes_clocked();
    if (m_options.timeout > 0)
        ev_now_update(loop);
    const std::size_t mtu = frame_mtu();
    const ssize_t written = write(watcher->fd, cf, mtu);
    if (written != static_cast<ssize_t>(mtu))
        transfer_failed(*slot, "write", written);
    ++slot->tx_count;

    if (clocked) {
        ev_timer_set(&slot->deadline_watcher, echo_clock_span(), 0.0);
        ev_timer_start(loop, &slot->deadline_watcher);
    }
    ev_io_stop(loop, &slot->write_watcher);
    ev_io_start(loop, &slot->read_watcher);
    if (slot->partner != nullptr)
        ev_io_start(loop, &slot->partner->read_watcher);
}

// The echo's time: from the clock read before the write (with a deadline;
// otherwise the loop's wake-up to write) to the loop's own clock read when it
// woke for the echo, both on libev's monotonic clock, read off the deadline
// watcher. One that expired in the same pass (a late wake) has run its whole
// span at least.
static double echo_time_of(struct ev_loop *loop, const ev_timer *deadline)
{
    const double span = echo_clock_span();
    const double elapsed = span - ev_timer_remaining(loop, const_cast<ev_timer *>(deadline));
    return ev_is_active(deadline) ? elapsed : std::max(elapsed, span);
}

// Reads a frame for the comparison with the frame in flight. An FD socket
// also receives classic frames, as 16 bytes: another sender's frame, and a
// difference rather than a failed read; any other size is a failed read.
// Returns whether the frame is of the kind sent.
static bool accept_read(const device &slot, ssize_t got, struct canfd_frame *rx,
                        const char *peer = nullptr)
{
    const std::size_t mtu = frame_mtu();
    const bool same_kind = got == static_cast<ssize_t>(mtu);
    if (!same_kind && !(m_options.fd_frames && got == static_cast<ssize_t>(CAN_MTU)))
        transfer_failed(slot, "read", got, peer);
    if (m_options.fd_frames)
        rx->flags &= static_cast<__u8>(~KERNEL_SET_FD_FLAGS);
    return same_kind;
}

// The frame in flight is done once its echo and (with -p) the peer's frame
// have come: the end of a bounded run, or the next write, after the pause of
// -i when asked for.
static void finish_frame_if_done(struct ev_loop *loop, device *slot)
{
    if (ev_is_active(&slot->read_watcher) ||
        (slot->partner != nullptr && ev_is_active(&slot->partner->read_watcher)))
        return;
    ev_timer_stop(loop, &slot->deadline_watcher);
    if (m_options.count != 0 && slot->rx_count == m_options.count)
        end_bounded_run(*slot);
    if (m_options.interval > 0) {
        // From now, not from the loop's last wake-up: the pause is never
        // shorter than asked.
        ev_now_update(loop);
        ev_timer_set(&slot->pacing_watcher, m_options.interval, 0.0);
        ev_timer_start(loop, &slot->pacing_watcher);
    } else {
        ev_io_start(loop, &slot->write_watcher);
    }
}

static void read_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    device *slot = slot_of(watcher, offsetof(device, read_watcher));
    const struct canfd_frame *tx = &slot->tx_frame;
    struct canfd_frame *rx = &slot->rx_frame;

    // Only -o needs to know where the frame came from, which recvmsg tells;
    // a plain read costs less, and without -o every frame is taken as one of
    // this host's.
    const received_frame got = m_options.other_traffic
                                   ? receive_frame(watcher->fd, rx, frame_mtu())
                                   : received_frame{read(watcher->fd, rx, frame_mtu()), true};
    const bool same_kind = accept_read(*slot, got.size, rx);
    // Another node's frame: only frames that a socket of this host sent are
    // taken for the echo.
    if (!got.from_this_host) {
        ++slot->other_traffic;
        return;
    }
    const frame_difference difference = first_difference(*tx, *rx, m_options.fd_frames, same_kind);
    if (difference != frame_difference::none) {
        print_difference(slot->name, difference, *tx, *rx, m_options.fd_frames, same_kind);
        end_run(*slot, STATUS_FAILED, true);
    }
    ++slot->rx_count;
    if (m_options.summary) {
        const double seconds = echo_time_of(loop, &slot->deadline_watcher);
        add_echo_time(&slot->times, static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6)));
    }
    ev_io_stop(loop, &slot->read_watcher);
    finish_frame_if_done(loop, slot);
}

// The peer's socket (-p, slot 1): the frame in flight must arrive there too.
static void peer_read_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    device *peer = slot_of(watcher, offsetof(device, read_watcher));
    device *slot = peer->partner;
    struct canfd_frame *rx = &peer->rx_frame;

    // The frame is checked by its content alone: its origin does not matter.
    const ssize_t got = read(watcher->fd, rx, frame_mtu());
    // A peer that is down (from the start or since) receives nothing: the
    // kernel says so once, and the deadline reports the frame that never came.
    if (got < 0 && errno == ENETDOWN)
        return;
    const bool same_kind = accept_read(*slot, got, rx, peer->name);
    const frame_difference difference =
        first_difference(slot->tx_frame, *rx, m_options.fd_frames, same_kind);
    if (difference != frame_difference::none) {
        // With -o any other frame on the peer's bus is traffic to pass over,
        // from the bus or from this host alike.
        if (m_options.other_traffic) {
            ++peer->other_traffic;
            return;
        }
        print_difference(peer->name, difference, slot->tx_frame, *rx, m_options.fd_frames,
                         same_kind);
        end_run_after_peer_report(*slot);
    }
    ++peer->rx_count;
    ev_io_stop(loop, &peer->read_watcher);
    finish_frame_if_done(loop, slot);
}

// -i: the pause is over.
static void pacing_cb(struct ev_loop *loop, ev_timer *watcher, int /*events*/)
{
    device *slot = slot_of(watcher, offsetof(device, pacing_watcher));
    ev_io_start(loop, &slot->write_watcher);
}

static bool frame_waiting(int fd)
{
    struct pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

static void echo_deadline_cb(struct ev_loop *loop, ev_timer *watcher, int /*events*/)
{
    device *slot = slot_of(watcher, offsetof(device, deadline_watcher));
    // A loop that wakes late (the process was stopped and continued, or the
    // machine is loaded) finds the expired deadline and the echo in the same
    // pass, and runs the timer first: an echo that is there is read and
    // checked instead, and so is the peer's frame. With -o other frames may
    // wait before them.
    while (ev_is_active(&slot->read_watcher) && frame_waiting(slot->read_watcher.fd))
        read_cb(loop, &slot->read_watcher, EV_READ);
    device *peer = slot->partner;
    while (peer != nullptr && ev_is_active(&peer->read_watcher) &&
           frame_waiting(peer->read_watcher.fd))
        peer_read_cb(loop, &peer->read_watcher, EV_READ);
    const bool echo_due = ev_is_active(&slot->read_watcher);
    const bool peer_due = peer != nullptr && ev_is_active(&peer->read_watcher);
    if ((!echo_due && !peer_due) || m_options.timeout == 0)
        return;  // all came; or the echo clock alone: no deadline was set
    if (echo_due) {
        printf("%s: no echo within %s s\n", slot->name, m_options.timeout_text);
        end_run(*slot, STATUS_FAILED, true);
    }
    printf("%s: no frame within %s s\n", peer->name, m_options.timeout_text);
    end_run_after_peer_report(*slot);
}

static void error_frame_cb(struct ev_loop * /*loop*/, ev_io *watcher, int /*events*/)
{
    device *slot = slot_of(watcher, offsetof(device, error_watcher));
    struct can_frame frame;
    const ssize_t got = read(watcher->fd, &frame, sizeof frame);
    if (got != static_cast<ssize_t>(sizeof frame))
        transfer_failed(*slot, "read", got);
    ++slot->error_frames;
    char line[ERROR_FRAME_LINE_SIZE];
    format_error_frame_line(line, sizeof line, slot->name, frame);
    printf("%s\n", line);
    if (is_bus_off(frame))
        end_run(*slot, STATUS_FAILED, true);
}

static void show_status_timer_cb(struct ev_loop * /*loop*/, ev_timer * /*watcher*/,
                                 int /*events*/)
{
    print_status(m_device[0]);
}

static void duration_cb(struct ev_loop * /*loop*/, ev_timer * /*watcher*/, int /*events*/)
{
    end_bounded_run(m_device[0]);
}

static void note_ending_signal(int signal_number)
{
    m_ending_signal = signal_number;
}

// After every wake-up of the loop: a signal noted ends the run with the
// summary, then as the signal would have, by its default action.
static void end_by_signal_cb(struct ev_loop * /*loop*/, ev_check * /*watcher*/, int /*events*/)
{
    const int signal_number = m_ending_signal;
    if (signal_number == 0)
        return;
    print_closing_summary(m_device[0]);
    (void)fflush(stdout);
    (void)std::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
    _exit(128 + signal_number);  // were the signal's action ever not to end
}

static void signal_wake_cb(struct ev_loop * /*loop*/, ev_timer * /*watcher*/, int /*events*/) {}

// ---- Set-up -----------------------------------------------------------------

// A failed set-up step through the system's error report; on the peer's
// socket (-p) it names the peer: "can1: bind: No such device".
static void report_step(const char *step, bool named, const char *name)
{
    if (named)
        fprintf(stderr, "%s: %s: %s\n", name, step, std::strerror(errno));
    else
        perror(step);
}

// Creates a raw CAN socket bound to the interface: for data frames (CAN FD
// frames when asked for), or for error frames alone. On failure reports the
// failed step (naming the interface when named is set), closes the socket if
// it was made, and returns -1. The interface's index goes to *index if given.
static int open_bound_socket(const char *name, bool error_frames, bool named = false,
                             int *index = nullptr)
{
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        report_step("socket", named, name);
        return -1;
    }

    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, name, IFNAMSIZ);
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        report_step("SIOCGIFINDEX", named, name);
        close(fd);
        return -1;
    }
    const int ifindex = ifr.ifr_ifindex;
    if (index != nullptr)
        *index = ifindex;

    if (error_frames) {
        if (!configure_error_socket(fd)) {
            close(fd);
            return -1;
        }
    } else {
        if (m_options.fd_frames) {
            if (ioctl(fd, SIOCGIFMTU, &ifr) < 0) {
                report_step("SIOCGIFMTU", named, name);
                close(fd);
                return -1;
            }
            if (ifr.ifr_mtu != static_cast<int>(CANFD_MTU)) {
                fprintf(stderr, "echoprobe: %s is no CAN FD interface (MTU %d, not %d)\n", name,
                        ifr.ifr_mtu, static_cast<int>(CANFD_MTU));
                close(fd);
                return -1;
            }
            const int fd_frames = 1;
            if (setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &fd_frames, sizeof fd_frames) < 0) {
                report_step("CAN_RAW_FD_FRAMES", named, name);
                close(fd);
                return -1;
            }
        }
        const int loopback = 1;
        (void)setsockopt(fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &loopback, sizeof loopback);
    }

    struct sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifindex;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), CAN_ADDR_LEN) < 0) {
        report_step("bind", named, name);
        close(fd);
        return -1;
    }
    return fd;
}

static void prepare_slot(device *slot, int send_fd, int recv_fd, int error_fd = -1)
{
    ev_io_init(&slot->write_watcher, write_cb, send_fd, EV_WRITE);
    ev_io_init(&slot->read_watcher, read_cb, recv_fd, EV_READ);
    ev_init(&slot->deadline_watcher, echo_deadline_cb);
    ev_init(&slot->pacing_watcher, pacing_cb);
    if (error_fd >= 0)
        ev_io_init(&slot->error_watcher, error_frame_cb, error_fd, EV_READ);
}

// The peer's slot (-p) beside the slot that sends, each reaching the other.
static void prepare_peer(device *slot, device *peer, int peer_fd)
{
    ev_io_init(&peer->read_watcher, peer_read_cb, peer_fd, EV_READ);
    peer->partner = slot;
    slot->partner = peer;
}

// The peer's socket: a receive socket like the echo's, on the peer's
// interface, which must be another than the slot's (an alternative name of
// the same interface passes the command line). Returns -1 on failure.
static int open_peer_socket(const device &peer, int slot_index)
{
    int peer_index = 0;
    const int fd = open_bound_socket(peer.name, false, true, &peer_index);
    if (fd >= 0 && peer_index == slot_index) {
        fprintf(stderr, "echoprobe: peer %s is the interface under test (index %d)\n", peer.name,
                peer_index);
        close(fd);
        return -1;
    }
    return fd;
}

// Send socket first, then the receive socket, then with -e the error-frame
// socket, then with a peer slot the peer's socket; a failure ends the set-up
// before the next is made, and closes what was made. Returns whether the
// slot (and the peer's) is prepared.
static bool set_up_slot(device *slot, device *peer = nullptr)
{
    int slot_index = 0;
    const int send_fd = open_bound_socket(slot->name, false, false, &slot_index);
    const int recv_fd = send_fd < 0 ? -1 : open_bound_socket(slot->name, false);
    const int error_fd =
        recv_fd < 0 || !m_options.error_frames ? -1 : open_bound_socket(slot->name, true);
    const bool slot_ready = recv_fd >= 0 && (!m_options.error_frames || error_fd >= 0);
    const int peer_fd = !slot_ready || peer == nullptr ? -1 : open_peer_socket(*peer, slot_index);
    if (!slot_ready || (peer != nullptr && peer_fd < 0)) {
        for (const int fd : {send_fd, recv_fd, error_fd})
            if (fd >= 0)
                close(fd);
        return false;
    }
    prepare_slot(slot, send_fd, recv_fd, error_fd);
    if (peer != nullptr)
        prepare_peer(slot, peer, peer_fd);
    return true;
}

// The poll backend: the exchange stops one I/O watcher and starts the other
// for every frame, which epoll pays for with epoll_ctl calls each time, poll
// with none. libev reads LIBEV_FLAGS instead, when it is set; a backend named
// there that this system lacks gives no loop.
static constexpr unsigned EVENT_LOOP_FLAGS = EVBACKEND_POLL;

static struct ev_loop *make_event_loop()
{
    return ev_default_loop(EVENT_LOOP_FLAGS);
}

// With a summary, the signals that end a run from outside print it first.
// Not libev's signal watchers: they put one more descriptor into every poll,
// twice a frame, which costs the exchange some 3 % of its rate. A plain
// handler notes the signal instead; it interrupts the poll (which is never
// restarted), and a check watcher acts on it right after. A signal that comes
// between that check and the next poll waits for the loop's next wake-up: the
// next echo, or at the latest the status line or, without one (-q), a timer
// of one second that does nothing else.
static void watch_ending_signals(struct ev_loop *loop)
{
    struct sigaction noting;
    std::memset(&noting, 0, sizeof noting);
    noting.sa_handler = note_ending_signal;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = SA_RESTART;  // reads and writes go on; poll returns
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        (void)sigaction(signal_number, &noting, nullptr);
    ev_check_init(&ending_signal_watcher, end_by_signal_cb);
    ev_check_start(loop, &ending_signal_watcher);
    if (m_options.quiet) {
        ev_timer_init(&signal_wake_watcher, signal_wake_cb, 1.0, 1.0);
        ev_timer_start(loop, &signal_wake_watcher);
    }
}

// The device line, the set-up, the status timer and the first frame. Returns
// false when a bounded run cannot be made: the set-up failed under -n, -w or
// -t.
static bool start_probe(struct ev_loop *loop)
{
    ev_timer_init(&show_status_watcher, show_status_timer_cb, 2.0, 1.0);

    device *slot = &m_device[0];
    snprintf(slot->name, sizeof slot->name, "%s", m_options.interface); // NOLINT(cert-err33-c): checked to fit
    printf("device: %s\n", slot->name);
    device *peer = nullptr;
    if (m_options.peer != nullptr) {
        peer = &m_device[1];
        snprintf(peer->name, sizeof peer->name, "%s", m_options.peer); // NOLINT(cert-err33-c): checked to fit
    }

    const bool prepared = set_up_slot(slot, peer);
    if (!prepared && (is_bounded(m_options) || m_options.timeout > 0))
        return false;

    if (!m_options.quiet)
        ev_timer_start(loop, &show_status_watcher);
    if (m_options.summary)
        watch_ending_signals(loop);

    ev_io_stop(loop, &slot->write_watcher);
    ev_io_stop(loop, &slot->read_watcher);
    gettimeofday(&slot->start_time, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &slot->started);
    if (m_options.duration > 0) {
        ev_now_update(loop);
        ev_timer_init(&duration_watcher, duration_cb, m_options.duration, 0.0);
        ev_timer_start(loop, &duration_watcher);
    }
    if (prepared) {
        if (m_options.error_frames)
            ev_io_start(loop, &slot->error_watcher);
        ev_io_start(loop, &slot->write_watcher);
    }
    return true;
}

int main(int argc, char **argv)
{
    // The run is normally ended by a signal: no line may wait in a buffer for
    // an exit that never comes, whether stdout is a terminal, a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0); // NOLINT(cert-err33-c): fails only for a bad mode

    const int status = parse_command_line(argc, argv, &m_options);
    if (status != PROCEED)
        return status;

    struct ev_loop *loop = make_event_loop();
    if (loop == nullptr) {
        fputs("echoprobe: no usable event loop\n", stderr);
        return STATUS_NOT_RUN;
    }
    if (!start_probe(loop))
        return STATUS_NOT_RUN;

    ev_run(loop, 0);
    return 0;
}

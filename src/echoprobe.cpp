// echoprobe: self-test of the CAN interface can0 through the kernel's local
// loopback. Two raw sockets, one to send and one to receive; one pseudo-random
// classic frame in flight at a time; the next goes out only once the previous
// one came back unchanged. A status line once a second; the first difference
// is reported and ends the run with status 0.

#include "echoprobe/lib.h"

#include <ev.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

struct device {
    char name[IFNAMSIZ];
    ev_io read_watcher;   // receive socket, EV_READ, read_cb
    ev_io write_watcher;  // send socket, EV_WRITE, write_cb
    struct canfd_frame tx_frame;  // only the classic part, the first CAN_MTU bytes
    struct canfd_frame rx_frame;
    std::uint64_t tx_count;
    std::uint64_t rx_count;  // echoes found equal to the frame sent
    struct timeval start_time;
};

// offsetof on the watcher members, below, is defined for standard-layout types.
static_assert(std::is_standard_layout_v<device>);
static_assert(IFNAMSIZ == 16 && CAN_MTU == 16);

static device m_device[4];
static ev_timer show_status_watcher;

// What the raw protocol reads of a sockaddr_can: family, index and the
// (unused) transport pair.
static constexpr socklen_t CAN_ADDR_LEN = 16;

// The watchers are members of their slot: a callback steps back from the
// watcher it is handed to the slot that holds it.
static device *slot_of(ev_io *watcher, std::size_t member_offset)
{
    return reinterpret_cast<device *>(reinterpret_cast<char *>(watcher) - member_offset);
}

// A frame that did not go out, or an echo that could not be read, leaves the
// exchange nothing to go on with: the run ends, with status 1.
[[noreturn]] static void transfer_failed(const char *call, ssize_t result)
{
    if (result >= 0)
        errno = EIO;  // short transfer: the call itself set no error
    perror(call);
    exit(1);
}

static void write_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    device *slot = slot_of(watcher, offsetof(device, write_watcher));
    struct canfd_frame *cf = &slot->tx_frame;

    // The draw order is part of the sequence every run repeats: kind,
    // identifier, length code, then the data bytes in order. Bytes from the
    // length code onwards keep what earlier frames left there.
    if (rand() & 1)
        cf->can_id = (static_cast<canid_t>(rand()) & CAN_EFF_MASK) | CAN_EFF_FLAG;
    else
        cf->can_id = static_cast<canid_t>(rand()) & CAN_SFF_MASK;
    cf->len = static_cast<__u8>(rand() % 9);
    if (cf->len == 0)
        cf->can_id |= CAN_RTR_FLAG;
    for (int i = 0; i < cf->len; ++i)
        cf->data[i] = static_cast<__u8>(rand() & 0xFF);

    const ssize_t written = write(watcher->fd, cf, CAN_MTU);
    if (written != static_cast<ssize_t>(CAN_MTU))
        transfer_failed("write", written);
    ++slot->tx_count;

    ev_io_stop(loop, &slot->write_watcher);
    ev_io_start(loop, &slot->read_watcher);
}

static void read_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    device *slot = slot_of(watcher, offsetof(device, read_watcher));
    const struct canfd_frame *tx = &slot->tx_frame;
    const struct canfd_frame *rx = &slot->rx_frame;

    const ssize_t got = read(watcher->fd, &slot->rx_frame, CAN_MTU);
    if (got != static_cast<ssize_t>(CAN_MTU))
        transfer_failed("read", got);

    if (rx->len != tx->len) {
        printf("%s: data len mismatch: %d %d\n", slot->name, tx->len, rx->len);
        exit(0);
    }
    if (rx->can_id != tx->can_id) {
        printf("%s: id error: %x %x\n", slot->name, tx->can_id, rx->can_id);
        exit(0);
    }
    for (int i = 0; i < tx->len; ++i) {
        if (rx->data[i] != tx->data[i]) {
            char text[280];
            printf("%s: data error\n", slot->name);
            sprint_canframe(text, tx, 0, CAN_MAX_DLEN);
            printf("TX: %s\n", text);
            sprint_canframe(text, rx, 0, CAN_MAX_DLEN);
            printf("RX: %s\n", text);
            exit(0);
        }
    }
    ++slot->rx_count;

    ev_io_stop(loop, &slot->read_watcher);
    ev_io_start(loop, &slot->write_watcher);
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

static void show_status_timer_cb(struct ev_loop * /*loop*/, ev_timer * /*watcher*/,
                                 int /*events*/)
{
    const device &slot = m_device[0];
    struct timeval now;
    gettimeofday(&now, nullptr);
    printf("%s: %llu %llu %d\n", slot.name, static_cast<unsigned long long>(slot.tx_count),
           static_cast<unsigned long long>(slot.rx_count),
           status_rate(slot.rx_count, slot.start_time, now));
}

// Creates a raw CAN socket bound to the interface. On failure reports the
// failed step, closes the socket if it was made, and returns -1.
static int open_bound_socket(const char *name)
{
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        perror("socket");
        return -1;
    }

    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, name, IFNAMSIZ);
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        perror("SIOCGIFINDEX");
        close(fd);
        return -1;
    }

    const int loopback = 1;
    (void)setsockopt(fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &loopback, sizeof loopback);

    struct sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), CAN_ADDR_LEN) < 0) {
        perror("bind");
        close(fd);
        return -1;
    }
    return fd;
}

int main()
{
    // The run is normally ended by a signal: no line may wait in a buffer for
    // an exit that never comes, whether stdout is a terminal, a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    struct ev_loop *loop = ev_default_loop(0);
    ev_timer_init(&show_status_watcher, show_status_timer_cb, 2.0, 1.0);

    device *slot = &m_device[0];
    snprintf(slot->name, sizeof slot->name, "%s%d", "can", 0);
    printf("device: %s\n", slot->name);

    // Send socket first; a failure ends the set-up before the next is made.
    const int send_fd = open_bound_socket(slot->name);
    const int recv_fd = send_fd < 0 ? -1 : open_bound_socket(slot->name);
    const bool prepared = recv_fd >= 0;
    if (prepared) {
        ev_io_init(&slot->write_watcher, write_cb, send_fd, EV_WRITE);
        ev_io_init(&slot->read_watcher, read_cb, recv_fd, EV_READ);
    } else if (send_fd >= 0) {
        close(send_fd);
    }

    ev_timer_start(loop, &show_status_watcher);

    ev_io_stop(loop, &slot->write_watcher);
    ev_io_stop(loop, &slot->read_watcher);
    gettimeofday(&slot->start_time, nullptr);
    if (prepared)
        ev_io_start(loop, &slot->write_watcher);

    ev_run(loop, 0);
    return 0;
}

// echoprobe: self-test of a CAN interface (can0 unless another is named)
// through the kernel's local loopback. Two raw sockets, one to send and one to
// receive; one pseudo-random frame in flight at a time; the next goes out only
// once the previous one came back unchanged. A status line once a second; the
// first difference is reported and ends the run with status 1.

#include "echoprobe/lib.h"

#include <ev.h>
#include <getopt.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#ifndef ECHOPROBE_VERSION
#error "ECHOPROBE_VERSION is the project's version, given by the build"
#endif

// Exit statuses, one scheme for every way a run ends.
static constexpr int STATUS_PASSED = 0;   // a bounded run completed; help, version
static constexpr int STATUS_FAILED = 1;   // the interface failed: a mismatch, no echo in time
static constexpr int STATUS_NOT_RUN = 2;  // usage error, failed write or read, failed set-up
static constexpr int PROCEED = -1;        // from parse_command_line: run the test

struct device {
    char name[IFNAMSIZ];
    ev_io read_watcher;   // receive socket, EV_READ, read_cb
    ev_io write_watcher;  // send socket, EV_WRITE, write_cb
    struct canfd_frame tx_frame;  // classic runs use only the first CAN_MTU bytes
    struct canfd_frame rx_frame;
    std::uint64_t tx_count;
    std::uint64_t rx_count;  // echoes found equal to the frame sent
    struct timeval start_time;
    ev_timer deadline_watcher;  // the echo of the frame in flight is due (-t), echo_deadline_cb
};

// offsetof on the watcher members, below, is defined for standard-layout types.
static_assert(std::is_standard_layout_v<device>);
static_assert(IFNAMSIZ == 16 && CAN_MTU == 16 && CANFD_MTU == 72);
static_assert(offsetof(struct canfd_frame, flags) == 5 && offsetof(struct canfd_frame, data) == 8);

// What the command line asks for; zero is a plain run on can0.
struct run_options {
    const char *interface;     // the interface to test
    bool fd_frames;            // -f: CAN FD frames, 72-byte records
    std::uint64_t count;       // -n: verified echoes that end the run; 0, no end
    double timeout;            // -t: seconds an echo may take; 0, no deadline
    const char *timeout_text;  // -t as given, for the report
};

static device m_device[4];
static run_options m_options;
static ev_timer show_status_watcher;

// What the raw protocol reads of a sockaddr_can: family, index and the
// (unused) transport pair.
static constexpr socklen_t CAN_ADDR_LEN = 16;

// The kernel marks every CAN FD frame it delivers with CANFD_FDF (Linux 6.1
// does, on vcan as on the third socket; older kernels do not). It is not the
// sender's choice, so it is neither compared nor shown.
static constexpr __u8 KERNEL_SET_FD_FLAGS = CANFD_FDF;

static const char USAGE[] =
    "usage: echoprobe [-f|--fd] [-n|--count N] [-t|--timeout SECONDS] [INTERFACE]\n";

static const char HELP[] =
    "Tests a CAN interface (default can0) through the kernel's local loopback:\n"
    "sends pseudo-random frames one at a time and checks each echo.\n"
    "  -f, --fd               send CAN FD frames (the interface's MTU must be 72)\n"
    "  -n, --count N          end with status 0 after N verified echoes\n"
    "  -t, --timeout SECONDS  fail when an echo takes longer than SECONDS (e.g. 0.5)\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "Exit status: 0 a bounded run completed, 1 the interface failed the test,\n"
    "2 the test could not be run.\n";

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

// A frame that did not go out, or an echo that could not be read, leaves the
// exchange nothing to go on with: the test could not be run.
[[noreturn]] static void transfer_failed(const char *call, ssize_t result)
{
    if (result >= 0)
        errno = EIO;  // short transfer: the call itself set no error
    perror(call);
    exit(STATUS_NOT_RUN);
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

    const std::size_t mtu = frame_mtu();
    const ssize_t written = write(watcher->fd, cf, mtu);
    if (written != static_cast<ssize_t>(mtu))
        transfer_failed("write", written);
    ++slot->tx_count;

    if (m_options.timeout > 0) {
        // From the write, not from the loop's last wake-up, which a slow
        // status line may have pushed back.
        ev_now_update(loop);
        ev_timer_set(&slot->deadline_watcher, m_options.timeout, 0.0);
        ev_timer_start(loop, &slot->deadline_watcher);
    }
    ev_io_stop(loop, &slot->write_watcher);
    ev_io_start(loop, &slot->read_watcher);
}

static void print_frame(const char *lead, const struct canfd_frame *cf, bool fd_form)
{
    char text[280];
    sprint_canframe(text, cf, 0, fd_form ? CANFD_MAX_DLEN : CAN_MAX_DLEN);
    printf("%s: %s\n", lead, text);
}

static void read_cb(struct ev_loop *loop, ev_io *watcher, int /*events*/)
{
    device *slot = slot_of(watcher, offsetof(device, read_watcher));
    const struct canfd_frame *tx = &slot->tx_frame;
    struct canfd_frame *rx = &slot->rx_frame;

    // An FD socket also receives classic frames, as 16 bytes: another
    // sender's frame, and a difference rather than a failed read.
    const std::size_t mtu = frame_mtu();
    const ssize_t got = read(watcher->fd, rx, mtu);
    const bool same_kind = got == static_cast<ssize_t>(mtu);
    if (!same_kind && !(m_options.fd_frames && got == static_cast<ssize_t>(CAN_MTU)))
        transfer_failed("read", got);
    if (m_options.fd_frames)
        rx->flags &= static_cast<__u8>(~KERNEL_SET_FD_FLAGS);

    if (rx->len != tx->len) {
        printf("%s: data len mismatch: %d %d\n", slot->name, tx->len, rx->len);
        exit(STATUS_FAILED);
    }
    if (rx->can_id != tx->can_id) {
        printf("%s: id error: %x %x\n", slot->name, tx->can_id, rx->can_id);
        exit(STATUS_FAILED);
    }
    // The FD compact form shows the flags digit: a difference in the flags
    // is a data error too.
    if (!same_kind || (m_options.fd_frames && rx->flags != tx->flags) ||
        std::memcmp(rx->data, tx->data, tx->len) != 0) {
        printf("%s: data error\n", slot->name);
        print_frame("TX", tx, m_options.fd_frames);
        print_frame("RX", rx, m_options.fd_frames && same_kind);
        exit(STATUS_FAILED);
    }
    ++slot->rx_count;
    ev_timer_stop(loop, &slot->deadline_watcher);

    if (m_options.count != 0 && slot->rx_count == m_options.count) {
        print_status(*slot);
        exit(STATUS_PASSED);
    }
    ev_io_stop(loop, &slot->read_watcher);
    ev_io_start(loop, &slot->write_watcher);
}

static void echo_deadline_cb(struct ev_loop * /*loop*/, ev_timer *watcher, int /*events*/)
{
    const device *slot = slot_of(watcher, offsetof(device, deadline_watcher));
    printf("%s: no echo within %s s\n", slot->name, m_options.timeout_text);
    exit(STATUS_FAILED);
}

static void show_status_timer_cb(struct ev_loop * /*loop*/, ev_timer * /*watcher*/,
                                 int /*events*/)
{
    print_status(m_device[0]);
}

// Creates a raw CAN socket bound to the interface, with CAN FD frames when
// asked for. On failure reports the failed step, closes the socket if it was
// made, and returns -1.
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
    const int ifindex = ifr.ifr_ifindex;

    if (m_options.fd_frames) {
        if (ioctl(fd, SIOCGIFMTU, &ifr) < 0) {
            perror("SIOCGIFMTU");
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
            perror("CAN_RAW_FD_FRAMES");
            close(fd);
            return -1;
        }
    }

    const int loopback = 1;
    (void)setsockopt(fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &loopback, sizeof loopback);

    struct sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifindex;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), CAN_ADDR_LEN) < 0) {
        perror("bind");
        close(fd);
        return -1;
    }
    return fd;
}

static void prepare_slot(device *slot, int send_fd, int recv_fd)
{
    ev_io_init(&slot->write_watcher, write_cb, send_fd, EV_WRITE);
    ev_io_init(&slot->read_watcher, read_cb, recv_fd, EV_READ);
    ev_init(&slot->deadline_watcher, echo_deadline_cb);
}

// Send socket first; a failure ends the set-up before the next is made, and
// closes what was made. Returns whether the slot is prepared.
static bool set_up_slot(device *slot)
{
    const int send_fd = open_bound_socket(slot->name);
    const int recv_fd = send_fd < 0 ? -1 : open_bound_socket(slot->name);
    if (recv_fd < 0) {
        if (send_fd >= 0)
            close(send_fd);
        return false;
    }
    prepare_slot(slot, send_fd, recv_fd);
    return true;
}

// Digits only, at least one; what strtoull and strtod would also take (blanks,
// a sign, a base prefix, an exponent, inf, nan) is refused before them.
static bool parse_count(const char *text, std::uint64_t *count)
{
    if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text))
        return false;
    errno = 0;
    const unsigned long long value = strtoull(text, nullptr, 10);
    if (errno == ERANGE || value == 0)
        return false;
    *count = value;
    return true;
}

// Decimal digits with at most one point ("2", "0.5", ".5"), above 0.
static bool parse_seconds(const char *text, double *seconds)
{
    const std::size_t length = std::strlen(text);
    const std::size_t digits = std::strspn(text, "0123456789");
    const std::size_t fraction =
        text[digits] == '.' ? std::strspn(text + digits + 1, "0123456789") : 0;
    const std::size_t form = text[digits] == '.' ? digits + 1 + fraction : digits;
    if (form != length || digits + fraction == 0)
        return false;
    errno = 0;
    const double value = strtod(text, nullptr);
    if (errno == ERANGE || !std::isfinite(value) || value <= 0)
        return false;
    *seconds = value;
    return true;
}

// One line naming the problem, then the usage line; nothing has been opened.
static int usage_error(const char *lead, const char *what, const char *tail)
{
    fprintf(stderr, "echoprobe: %s '%s'%s\n%s", lead, what, tail, USAGE);
    return STATUS_NOT_RUN;
}

// Fills the options from the command line. Returns PROCEED to run the test,
// or the exit status once help, the version or a usage error is printed.
static int parse_command_line(int argc, char **argv, run_options *options)
{
    static const struct option long_options[] = {
        {"fd", no_argument, nullptr, 'f'},
        {"count", required_argument, nullptr, 'n'},
        {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    *options = run_options{};
    options->interface = "can0";
    opterr = 0;  // our own messages, which name the program and not argv[0]
    for (int opt; (opt = getopt_long(argc, argv, ":fn:t:hV", long_options, nullptr)) != -1;) {
        const char letter[] = {'-', static_cast<char>(optopt), '\0'};  // names a short option
        switch (opt) {
        case 'f':
            options->fd_frames = true;
            break;
        case 'n':
            if (!parse_count(optarg, &options->count))
                return usage_error("invalid count", optarg,
                                   " (a whole number from 1 to 18446744073709551615)");
            break;
        case 't':
            if (!parse_seconds(optarg, &options->timeout))
                return usage_error("invalid timeout", optarg,
                                   " (a decimal number of seconds above 0, such as 0.5)");
            options->timeout_text = optarg;
            break;
        case 'h':
            printf("%s%s", USAGE, HELP);
            return STATUS_PASSED;
        case 'V':
            printf("echoprobe %s\n", ECHOPROBE_VERSION);
            return STATUS_PASSED;
        case ':': {
            // Nothing followed the option, so it is the last argument read; a
            // short one may stand at the end of a group.
            const char *option = argv[optind - 1];
            return usage_error("option", std::strncmp(option, "--", 2) == 0 ? option : letter,
                               " needs an argument");
        }
        default: {
            // Unknown long options come back without a letter; a known long
            // option given an argument it does not take comes back with its
            // own letter, as the valid short form never does.
            if (optopt == 0)
                return usage_error("unknown option", argv[optind - 1], "");
            if (std::strchr("fhV", optopt) != nullptr)
                return usage_error("option", argv[optind - 1], " takes no argument");
            return usage_error("unknown option", letter, "");
        }
        }
    }
    if (optind < argc) {
        options->interface = argv[optind++];
        const std::size_t length = std::strlen(options->interface);
        if (length == 0 || length >= IFNAMSIZ)
            return usage_error("invalid interface name", options->interface, " (1 to 15 bytes)");
    }
    if (optind < argc)
        return usage_error("unexpected argument", argv[optind], " (one interface only)");
    return PROCEED;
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

// The device line, the set-up, the status timer and the first frame. Returns
// false when a bounded run cannot be made: the set-up failed under -n or -t.
static bool start_probe(struct ev_loop *loop)
{
    ev_timer_init(&show_status_watcher, show_status_timer_cb, 2.0, 1.0);

    device *slot = &m_device[0];
    snprintf(slot->name, sizeof slot->name, "%s", m_options.interface); // NOLINT(cert-err33-c): checked to fit
    printf("device: %s\n", slot->name);

    const bool prepared = set_up_slot(slot);
    if (!prepared && (m_options.count != 0 || m_options.timeout > 0))
        return false;

    ev_timer_start(loop, &show_status_watcher);

    ev_io_stop(loop, &slot->write_watcher);
    ev_io_stop(loop, &slot->read_watcher);
    gettimeofday(&slot->start_time, nullptr);
    if (prepared)
        ev_io_start(loop, &slot->write_watcher);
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

/*
 * bus_node: another node on the test machine's bus, for the shared-bus
 * scenarios, and what the kernel tells a receiver about where a frame came
 * from.
 *
 *   bus_node cyclic IFACE PERIOD_US
 *       Sends one classic frame every PERIOD_US microseconds on IFACE, as a
 *       running node sends its cyclic frames (identifier 0x2A5, 8 bytes, the
 *       frame's number big-endian in the last four), until SIGTERM or SIGINT;
 *       then prints "N <sent> <refused> <ms>": frames written, writes the
 *       kernel refused (a full transmit queue: ENOBUFS), which are not
 *       retried, and the milliseconds it ran. The period is kept on the
 *       monotonic clock, so a late frame does not push back the ones after
 *       it.
 *
 *   bus_node origin FROM [TO]
 *       Writes one frame on FROM and prints, for each socket that should get
 *       it, the message flags recvmsg gives with it:
 *         M own <flags> dontroute=<0|1> confirm=<0|1>     the sender itself
 *                                                          (CAN_RAW_RECV_OWN_MSGS)
 *         M local <flags> dontroute=<0|1> confirm=<0|1>   another socket on FROM
 *         M across <flags> dontroute=<0|1> confirm=<0|1>  a socket on TO: across
 *                                                          the bus
 *       or "M <socket> none" when nothing came within a second. Flags in hex.
 *
 * Exit status 0; 2 for a usage error or a failed set-up step (with its
 * system error on standard error).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define CYCLIC_ID 0x2A5u

static void usage(void)
{
    fprintf(stderr, "usage: bus_node cyclic IFACE PERIOD_US\n"
                    "       bus_node origin FROM [TO]\n");
    exit(2);
}

static void fail(const char *what)
{
    perror(what);
    exit(2);
}

/* A raw CAN socket bound to the interface. */
static int open_socket(const char *iface, int own_frames)
{
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0)
        fail("socket");
    if (own_frames &&
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &own_frames, sizeof own_frames) < 0)
        fail("CAN_RAW_RECV_OWN_MSGS");
    struct sockaddr_can addr;
    memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = (int)if_nametoindex(iface);
    if (addr.can_ifindex == 0)
        fail(iface);
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) < 0)
        fail("bind");
    return fd;
}

/* ---- cyclic ---------------------------------------------------------------- */

static volatile sig_atomic_t stopping;

static void stop(int signal_number)
{
    (void)signal_number;
    stopping = 1;
}

static long period_arg(const char *text)
{
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != 0 || errno != 0 || value <= 0 || value >= 1000000)
        usage();
    return value;
}

static void advance(struct timespec *t, long us)
{
    t->tv_nsec += us * 1000;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

static int cyclic(const char *iface, long period_us)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop;  /* no SA_RESTART: the sleep ends at once */
    if (sigaction(SIGTERM, &action, NULL) < 0 || sigaction(SIGINT, &action, NULL) < 0)
        fail("sigaction");
    const int fd = open_socket(iface, 0);

    struct can_frame frame;
    memset(&frame, 0, sizeof frame);
    frame.can_id = CYCLIC_ID;
    frame.can_dlc = CAN_MAX_DLEN;
    unsigned long long sent = 0;
    unsigned long long refused = 0;
    struct timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    struct timespec next = started;
    while (!stopping) {
        const uint32_t number = (uint32_t)(sent + refused);
        for (int i = 0; i < 4; ++i)
            frame.data[4 + i] = (__u8)(number >> (24 - 8 * i));
        if (write(fd, &frame, sizeof frame) == (ssize_t)sizeof frame)
            ++sent;
        else if (errno == ENOBUFS || errno == EAGAIN)
            ++refused;
        else if (errno != EINTR)
            fail("write");
        advance(&next, period_us);
        while (!stopping && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) != 0)
            ;
    }
    struct timespec ended;
    clock_gettime(CLOCK_MONOTONIC, &ended);
    const long long ms = (ended.tv_sec - started.tv_sec) * 1000LL +
                         (ended.tv_nsec - started.tv_nsec) / 1000000;
    printf("N %llu %llu %lld\n", sent, refused, ms);
    close(fd);
    return 0;
}

/* ---- origin ---------------------------------------------------------------- */

static void show_origin(const char *label, int fd)
{
    struct pollfd p = {.fd = fd, .events = POLLIN};
    if (poll(&p, 1, 1000) <= 0) {
        printf("M %s none\n", label);
        return;
    }
    struct can_frame frame;
    struct iovec iov = {.iov_base = &frame, .iov_len = sizeof frame};
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (recvmsg(fd, &msg, 0) < 0)
        fail(label);
    printf("M %s %x dontroute=%d confirm=%d\n", label, (unsigned)msg.msg_flags,
           (msg.msg_flags & MSG_DONTROUTE) != 0, (msg.msg_flags & MSG_CONFIRM) != 0);
}

static int origin(const char *from, const char *to)
{
    const int sender = open_socket(from, 1);
    const int local = open_socket(from, 0);
    const int across = to ? open_socket(to, 0) : -1;
    struct can_frame frame;
    memset(&frame, 0, sizeof frame);
    frame.can_id = 0x123;
    frame.can_dlc = 1;
    frame.data[0] = 0x11;
    if (write(sender, &frame, sizeof frame) != (ssize_t)sizeof frame)
        fail("write");
    show_origin("own", sender);
    show_origin("local", local);
    if (across >= 0)
        show_origin("across", across);
    return 0;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0); /* NOLINT(cert-err33-c): fails only for a bad mode */
    if (argc == 4 && strcmp(argv[1], "cyclic") == 0)
        return cyclic(argv[2], period_arg(argv[3]));
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "origin") == 0)
        return origin(argv[2], argc == 4 ? argv[3] : NULL);
    usage();
    return 2;
}

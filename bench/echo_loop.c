/*
 * echo_loop: the baseline of echoprobe's benchmark. The least a program can
 * do for the same job: two raw sockets on can0, a blocking write of a frame
 * on one and a blocking read of its echo on the other, the same checks, the
 * same frames, over and over for SECONDS (default 5). With "fd" after the
 * seconds it does so with echoprobe -f's CAN FD frames. Prints
 * "loop <frames> <seconds> <frames per second>" ("loop-fd ..." for FD).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "echoprobe_frames.h"

static int open_bound(unsigned ifindex, int fd_frames)
{
    int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    struct sockaddr_can addr = {.can_family = AF_CAN, .can_ifindex = (int)ifindex};
    if (fd < 0 ||
        (fd_frames &&
         setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &fd_frames, sizeof fd_frames) < 0) ||
        bind(fd, (struct sockaddr *)&addr, sizeof addr) < 0) {
        perror("can0");
        exit(1);
    }
    return fd;
}

/* SECONDS on the command line: a decimal number, or a usage error. */
static double seconds_arg(const char *text)
{
    char *end;
    errno = 0;
    const double seconds = strtod(text, &end);
    if (end == text || *end != 0 || errno != 0) {
        fprintf(stderr, "usage: echo_loop [SECONDS] [fd]\n");
        exit(2);
    }
    return seconds;
}

static double seconds_since(const struct timespec *t0)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)(t.tv_sec - t0->tv_sec) + (double)(t.tv_nsec - t0->tv_nsec) / 1e9;
}

int main(int argc, char **argv)
{
    const double run_for = argc > 1 ? seconds_arg(argv[1]) : 5.0;
    const int fd_frames = argc > 2 && strcmp(argv[2], "fd") == 0;
    const size_t mtu = fd_frames ? CANFD_MTU : CAN_MTU;
    const unsigned ifindex = if_nametoindex("can0");
    if (ifindex == 0) {
        perror("can0");
        return 1;
    }
    const int tx = open_bound(ifindex, fd_frames);
    const int rx = open_bound(ifindex, fd_frames);
    /* The two records agree in their first 16 bytes; classic frames use those. */
    union {
        struct can_frame classic;
        struct canfd_frame fd;
    } sent = {0}, echo;
    unsigned long long frames = 0;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    double elapsed = 0;
    while (elapsed < run_for) {
        for (int i = 0; i < 256; ++i, ++frames) {
            if (fd_frames)
                echoprobe_draw_fd_frame(&sent.fd);
            else
                echoprobe_draw_frame(&sent.classic);
            if (write(tx, &sent, mtu) != (ssize_t)mtu || read(rx, &echo, mtu) != (ssize_t)mtu) {
                perror("echo");
                return 1;
            }
            /* The kernel marks FD frames with CANFD_FDF on receipt. */
            if (echo.fd.len != sent.fd.len || echo.fd.can_id != sent.fd.can_id ||
                (fd_frames && (echo.fd.flags & ~CANFD_FDF) != sent.fd.flags) ||
                memcmp(echo.fd.data, sent.fd.data, sent.fd.len) != 0) {
                fprintf(stderr, "mismatch at frame %llu\n", frames);
                return 1;
            }
        }
        elapsed = seconds_since(&t0);
    }
    printf("%s %llu %.3f %.0f\n", fd_frames ? "loop-fd" : "loop", frames, elapsed,
           (double)frames / elapsed);
    return 0;
}

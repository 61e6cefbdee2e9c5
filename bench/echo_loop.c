/*
 * echo_loop: the baseline of echoprobe's benchmark. The least a program can
 * do for the same job: two raw sockets on can0, a blocking write of a frame
 * on one and a blocking read of its echo on the other, the same checks, the
 * same frames, over and over for SECONDS (default 5). Prints
 * "loop <frames> <seconds> <frames per second>".
 */
#define _GNU_SOURCE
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

static int open_bound(unsigned ifindex)
{
    int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    struct sockaddr_can addr = {.can_family = AF_CAN, .can_ifindex = (int)ifindex};
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) < 0) {
        perror("can0");
        exit(1);
    }
    return fd;
}

static double seconds_since(const struct timespec *t0)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)(t.tv_sec - t0->tv_sec) + (double)(t.tv_nsec - t0->tv_nsec) / 1e9;
}

int main(int argc, char **argv)
{
    const double run_for = argc > 1 ? atof(argv[1]) : 5.0;
    const unsigned ifindex = if_nametoindex("can0");
    if (ifindex == 0) {
        perror("can0");
        return 1;
    }
    const int tx = open_bound(ifindex), rx = open_bound(ifindex);
    struct can_frame sent = {0}, echo;
    unsigned long long frames = 0;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    double elapsed = 0;
    while (elapsed < run_for) {
        for (int i = 0; i < 256; ++i, ++frames) {
            echoprobe_draw_frame(&sent);
            if (write(tx, &sent, CAN_MTU) != CAN_MTU || read(rx, &echo, CAN_MTU) != CAN_MTU) {
                perror("echo");
                return 1;
            }
            if (echo.len != sent.len || echo.can_id != sent.can_id ||
                memcmp(echo.data, sent.data, sent.len) != 0) {
                fprintf(stderr, "mismatch at frame %llu\n", frames);
                return 1;
            }
        }
        elapsed = seconds_since(&t0);
    }
    printf("loop %llu %.3f %.0f\n", frames, elapsed, (double)frames / elapsed);
    return 0;
}

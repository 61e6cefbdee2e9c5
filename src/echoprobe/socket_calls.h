// The program's socket calls, in one table: the system's by default. Every
// call on a CAN socket goes through it, so that a test can stand in for the
// kernel's raw CAN sockets by putting a table of its own in its place.
#pragma once

#include <net/if.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

struct socket_calls {
    int (*socket)(int domain, int type, int protocol);
    int (*ioctl)(int fd, unsigned long request, struct ifreq *ifr);
    int (*setsockopt)(int fd, int level, int name, const void *value, socklen_t length);
    int (*bind)(int fd, const struct sockaddr *address, socklen_t length);
    ssize_t (*write)(int fd, const void *data, std::size_t size);
    int (*sendmmsg)(int fd, struct mmsghdr *messages, unsigned count, int flags);
    ssize_t (*read)(int fd, void *data, std::size_t size);
    ssize_t (*recvmsg)(int fd, struct msghdr *message, int flags);
    int (*recvmmsg)(int fd, struct mmsghdr *messages, unsigned count, int flags,
                    struct timespec *timeout);
    int (*close)(int fd);
};

// The C library's own calls.
extern const socket_calls SYSTEM_SOCKET_CALLS;

// The table in use: SYSTEM_SOCKET_CALLS unless a test set its own.
extern const socket_calls *socket_layer;

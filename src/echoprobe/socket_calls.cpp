#include "socket_calls.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int system_ioctl(int fd, unsigned long request, struct ifreq *ifr)
{
    return ioctl(fd, request, ifr);
}

int system_recvmmsg(int fd, struct mmsghdr *messages, unsigned count, int flags,
                    struct timespec *timeout)
{
    return recvmmsg(fd, messages, count, flags, timeout);
}

}  // namespace

const socket_calls SYSTEM_SOCKET_CALLS = {
    socket, system_ioctl, setsockopt, bind, write, sendmmsg, read, recvmsg, system_recvmmsg, close,
};

const socket_calls *socket_layer = &SYSTEM_SOCKET_CALLS;

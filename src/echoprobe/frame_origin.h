// A frame read together with what the kernel says of where it came from. A
// CAN raw socket's recvmsg gives MSG_DONTROUTE with every frame that a socket
// of this host sent (the echo of the program's own frame, or another local
// program's frame) and none with a frame received from the bus: so on Linux
// 6.1 with vcan, vxcan and a real controller driver alike (the kernel tests
// keep checking it).
#pragma once

#include <linux/can.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

struct received_frame {
    ssize_t size;         // what the read gave: bytes, or -1 with errno set
    bool from_this_host;  // MSG_DONTROUTE
};

// Reads one frame of at most size bytes into the record.
received_frame receive_frame(int fd, struct canfd_frame *frame, std::size_t size);

// Whether a message that recvmsg or recvmmsg filled in came from this host.
inline bool is_from_this_host(const struct msghdr &message)
{
    return (message.msg_flags & MSG_DONTROUTE) != 0;
}

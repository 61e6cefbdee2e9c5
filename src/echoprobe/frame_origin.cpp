#include "frame_origin.h"

#include <sys/socket.h>

received_frame receive_frame(int fd, struct canfd_frame *frame, std::size_t size)
{
    struct iovec part = {frame, size};
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = recvmsg(fd, &message, 0);
    return {got, got >= 0 && (message.msg_flags & MSG_DONTROUTE) != 0};
}

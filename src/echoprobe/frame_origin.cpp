#include "frame_origin.h"

#include "socket_calls.h"

#include <sys/socket.h>

received_frame receive_frame(int fd, struct canfd_frame *frame, std::size_t size)
{
    struct iovec part = {frame, size};
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = socket_layer->recvmsg(fd, &message, 0);
    return {got, got >= 0 && is_from_this_host(message)};
}

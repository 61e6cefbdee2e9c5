// One RTM_GETLINK request for the interface, answered by one RTM_NEWLINK
// message or an error. libnl parses the link and its CAN data (state, bit
// timing, control modes, error counters); its CAN module has no accessor for
// the driver's statistics (IFLA_INFO_XSTATS, struct can_device_stats), so
// those are taken from the same reply with libnl's attribute parser.

#include "can_link.h"

#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/route/link/can.h>
#include <netlink/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct reply_state {
    can_link_info *info;
    bool got_link;
    int kernel_error;  // errno from the kernel's error message; 0 for none
};

can_link_result succeeded()
{
    can_link_result result{};
    result.ok = true;
    return result;
}

can_link_result failed(const char *text)
{
    can_link_result result{};
    result.ok = false;
    // Only the reason is cut when too long; it still tells.
    (void)snprintf(result.reason, sizeof result.reason, "netlink: %s", text);
    return result;
}

void copy_can_data(struct rtnl_link *link, can_link_info *info)
{
    std::uint32_t value = 0;
    if (rtnl_link_can_state(link, &value) == 0) {
        info->have_state = true;
        info->state = value;
    }
    struct can_bittiming timing{};
    if (rtnl_link_can_get_bittiming(link, &timing) == 0) {
        info->bitrate = timing.bitrate;
        info->sample_point = timing.sample_point;
    }
    if (rtnl_link_can_freq(link, &value) == 0)
        info->clock = value;
    if (rtnl_link_can_get_ctrlmode(link, &value) == 0)
        info->ctrlmode = value;
    // A data bit timing left from an earlier FD set-up is no data phase now.
    struct can_bittiming data_timing{};
    if ((info->ctrlmode & CAN_CTRLMODE_FD) != 0 &&
        rtnl_link_can_get_data_bittiming(link, &data_timing) == 0)
        info->data_bitrate = data_timing.bitrate;
    struct can_berr_counter counters{};
    if (rtnl_link_can_berr(link, &counters) == 0) {
        info->have_error_counters = true;
        info->tx_errors_counter = counters.txerr;
        info->rx_errors_counter = counters.rxerr;
    }
}

void copy_link(struct nl_object *object, void *arg)
{
    auto *state = static_cast<reply_state *>(arg);
    auto *link = reinterpret_cast<struct rtnl_link *>(object);
    can_link_info *info = state->info;
    state->got_link = true;

    const char *kind = rtnl_link_get_type(link);
    if (kind != nullptr)
        (void)snprintf(info->kind, sizeof info->kind, "%s", kind);
    const unsigned flags = rtnl_link_get_flags(link);
    info->up = (flags & IFF_UP) != 0;
    info->running = (flags & IFF_RUNNING) != 0;
    info->tx_dropped = rtnl_link_get_stat(link, RTNL_LINK_TX_DROPPED);
    info->tx_errors = rtnl_link_get_stat(link, RTNL_LINK_TX_ERRORS);

    // libnl's CAN accessors complain on standard error about a link of
    // another kind: ask them only about a CAN link.
    info->is_controller = rtnl_link_is_can(link) != 0;
    if (info->is_controller)
        copy_can_data(link, info);
}

// What libnl does not give: whether the link has statistics at all, and the
// CAN driver's own statistics.
void copy_raw_attributes(struct nl_msg *message, can_link_info *info)
{
    struct nlattr *top[IFLA_MAX + 1];
    if (nlmsg_parse(nlmsg_hdr(message), sizeof(struct ifinfomsg), top, IFLA_MAX, nullptr) < 0)
        return;
    info->have_link_stats = top[IFLA_STATS64] != nullptr || top[IFLA_STATS] != nullptr;
    if (!info->is_controller || top[IFLA_LINKINFO] == nullptr)
        return;
    struct nlattr *link_info[IFLA_INFO_MAX + 1];
    if (nla_parse_nested(link_info, IFLA_INFO_MAX, top[IFLA_LINKINFO], nullptr) < 0)
        return;
    const struct nlattr *xstats = link_info[IFLA_INFO_XSTATS];
    if (xstats != nullptr && nla_len(xstats) >= static_cast<int>(sizeof info->device_stats)) {
        std::memcpy(&info->device_stats, nla_data(xstats), sizeof info->device_stats);
        info->have_device_stats = true;
    }
}

int on_link(struct nl_msg *message, void *arg)
{
    auto *state = static_cast<reply_state *>(arg);
    if (nlmsg_hdr(message)->nlmsg_type != RTM_NEWLINK)
        return NL_SKIP;
    if (nl_msg_parse(message, copy_link, state) < 0)
        return NL_STOP;
    copy_raw_attributes(message, state->info);
    return NL_STOP;
}

int on_error(struct sockaddr_nl * /*peer*/, struct nlmsgerr *error, void *arg)
{
    static_cast<reply_state *>(arg)->kernel_error = -error->error;
    return NL_STOP;
}

can_link_result request_link(struct nl_sock *socket, const char *interface, reply_state *state)
{
    int err = nl_connect(socket, NETLINK_ROUTE);
    if (err < 0)
        return failed(nl_geterror(err));
    // The kernel answers with the link or an error: no acknowledgement to wait for.
    nl_socket_disable_auto_ack(socket);

    struct nl_msg *request = nullptr;
    err = rtnl_link_build_get_request(0, interface, &request);
    if (err < 0)
        return failed(nl_geterror(err));
    err = nl_send_auto(socket, request);
    nlmsg_free(request);
    if (err < 0)
        return failed(nl_geterror(err));

    struct nl_cb *callbacks = nl_cb_alloc(NL_CB_DEFAULT);
    if (callbacks == nullptr)
        return failed(std::strerror(ENOMEM));
    nl_cb_set(callbacks, NL_CB_VALID, NL_CB_CUSTOM, on_link, state);
    nl_cb_err(callbacks, NL_CB_CUSTOM, on_error, state);
    err = nl_recvmsgs(socket, callbacks);
    nl_cb_put(callbacks);

    if (state->kernel_error != 0)
        return failed(std::strerror(state->kernel_error));
    if (err < 0)
        return failed(nl_geterror(err));
    if (!state->got_link)
        return failed("no link in the reply");
    return succeeded();
}

}  // namespace

can_link_result read_can_link_message(const void *message, std::size_t size, can_link_info *info)
{
    *info = can_link_info{};
    struct nlmsghdr header;
    if (size < sizeof header)
        return failed("message cut short");
    std::memcpy(&header, message, sizeof header);
    if (header.nlmsg_len > size || header.nlmsg_len < sizeof header)
        return failed("message cut short");
    // libnl parses a message it holds: a copy of this one, of the route
    // protocol, as a reply from the kernel's socket would be.
    struct nl_msg *copy = nlmsg_convert(static_cast<struct nlmsghdr *>(const_cast<void *>(message)));
    if (copy == nullptr)
        return failed(std::strerror(ENOMEM));
    nlmsg_set_proto(copy, NETLINK_ROUTE);
    reply_state state{info, false, 0};
    (void)on_link(copy, &state);
    nlmsg_free(copy);
    if (!state.got_link) {
        *info = can_link_info{};
        return failed("no link in the message");
    }
    return succeeded();
}

can_link_result read_can_link(const char *interface, can_link_info *info)
{
    *info = can_link_info{};
    const std::size_t length = interface == nullptr ? 0 : std::strlen(interface);
    if (length == 0 || length >= IFNAMSIZ)
        return failed("invalid interface name");

    struct nl_sock *socket = nl_socket_alloc();
    if (socket == nullptr)
        return failed(std::strerror(ENOMEM));
    reply_state state{info, false, 0};
    const can_link_result result = request_link(socket, interface, &state);
    nl_socket_free(socket);
    if (!result.ok)
        *info = can_link_info{};
    return result;
}

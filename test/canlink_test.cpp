// The CAN link reader on the host, whose kernel may have no CAN interface:
// a link of no kind (the loopback device), a missing interface and names the
// kernel could not hold; and link records crafted as a CAN controller's
// driver sends them, for what no emulated controller reports. What it reads
// of vcan and of the emulated drivers is checked in the test machine
// (test/kernel/, canlink_show).

#include "can_link.h"

#include <gtest/gtest.h>

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/attr.h>
#include <netlink/msg.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CanLink, LinkOfNoKindIsNoController)
{
    can_link_info info{};
    info.bitrate = 1;  // cleared by the call
    const can_link_result result = read_can_link("lo", &info);
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_STREQ(info.kind, "");
    EXPECT_FALSE(info.is_controller);
    EXPECT_TRUE(info.up);
    EXPECT_TRUE(info.have_link_stats);
    EXPECT_FALSE(info.have_state || info.have_error_counters || info.have_device_stats);
    EXPECT_EQ(info.bitrate, 0U);
}

TEST(CanLink, FailuresComeBackWithTheirReason)
{
    struct Case {
        const char *name;
        const char *reason;
    };
    for (const Case &c : {Case{"nosuch0", "netlink: No such device"},
                          Case{"", "netlink: invalid interface name"},
                          Case{"abcdefghijklmnop", "netlink: invalid interface name"},
                          Case{nullptr, "netlink: invalid interface name"}}) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        can_link_info info{};
        info.up = true;
        const can_link_result result = read_can_link(c.name, &info);
        EXPECT_FALSE(result.ok);
        EXPECT_STREQ(result.reason, c.reason);
        EXPECT_FALSE(info.up) << "the record is cleared on failure too";
    }
}

TEST(CanLink, StateNamesAsIpShowsThem)
{
    const char *const expected[] = {"ERROR-ACTIVE", "ERROR-WARNING", "ERROR-PASSIVE",
                                    "BUS-OFF",      "STOPPED",       "SLEEPING"};
    for (std::uint32_t state = 0; state < 6; ++state)
        EXPECT_STREQ(can_state_name(state), expected[state]);
    EXPECT_STREQ(can_state_name(CAN_STATE_MAX), "UNKNOWN");
}

// ---- Link records as a CAN driver sends them -----------------------------------

// What a crafted RTM_NEWLINK message carries: the attributes the kernel's
// CAN netlink code (drivers/net/can/dev/netlink.c) and the link's
// statistics put in it, each left out when its flag is off.
struct Crafted {
    std::uint32_t state = CAN_STATE_ERROR_ACTIVE;
    std::uint32_t bitrate = 500000;
    std::uint32_t ctrlmode = 0;
    bool data_timing = false;  // IFLA_CAN_DATA_BITTIMING
    std::uint32_t data_bitrate = 0;
    bool berr = false;  // IFLA_CAN_BERR_COUNTER
    std::uint16_t txerr = 0, rxerr = 0;
    bool stats64 = false;  // IFLA_STATS64
    bool stats32 = false;  // IFLA_STATS
    std::uint32_t tx_dropped = 0, tx_errors = 0;
    bool xstats = false;  // IFLA_INFO_XSTATS: struct can_device_stats
    struct can_device_stats device{};
};

std::vector<char> craft(const Crafted &c)
{
    struct nl_msg *msg = nlmsg_alloc_simple(RTM_NEWLINK, 0);
    EXPECT_NE(msg, nullptr);
    struct ifinfomsg ifi = {};
    ifi.ifi_family = AF_UNSPEC;
    ifi.ifi_index = 5;
    ifi.ifi_flags = IFF_UP | IFF_RUNNING;
    EXPECT_EQ(nlmsg_append(msg, &ifi, sizeof ifi, NLMSG_ALIGNTO), 0);
    EXPECT_EQ(nla_put_string(msg, IFLA_IFNAME, "can0"), 0);
    if (c.stats64) {
        struct rtnl_link_stats64 stats = {};
        stats.tx_dropped = c.tx_dropped;
        stats.tx_errors = c.tx_errors;
        EXPECT_EQ(nla_put(msg, IFLA_STATS64, sizeof stats, &stats), 0);
    }
    if (c.stats32) {
        struct rtnl_link_stats stats = {};
        stats.tx_dropped = c.tx_dropped;
        stats.tx_errors = c.tx_errors;
        EXPECT_EQ(nla_put(msg, IFLA_STATS, sizeof stats, &stats), 0);
    }
    struct nlattr *link_info = nla_nest_start(msg, IFLA_LINKINFO);
    EXPECT_EQ(nla_put_string(msg, IFLA_INFO_KIND, "can"), 0);
    struct nlattr *data = nla_nest_start(msg, IFLA_INFO_DATA);
    struct can_bittiming timing = {};
    timing.bitrate = c.bitrate;
    timing.sample_point = 875;
    EXPECT_EQ(nla_put(msg, IFLA_CAN_BITTIMING, sizeof timing, &timing), 0);
    EXPECT_EQ(nla_put_u32(msg, IFLA_CAN_STATE, c.state), 0);
    const struct can_ctrlmode mode = {0xFFFF, c.ctrlmode};  // the supported modes, those on
    EXPECT_EQ(nla_put(msg, IFLA_CAN_CTRLMODE, sizeof mode, &mode), 0);
    if (c.berr) {
        const struct can_berr_counter counters = {c.txerr, c.rxerr};
        EXPECT_EQ(nla_put(msg, IFLA_CAN_BERR_COUNTER, sizeof counters, &counters), 0);
    }
    if (c.data_timing) {
        struct can_bittiming data_timing = {};
        data_timing.bitrate = c.data_bitrate;
        data_timing.sample_point = 750;
        EXPECT_EQ(nla_put(msg, IFLA_CAN_DATA_BITTIMING, sizeof data_timing, &data_timing), 0);
    }
    nla_nest_end(msg, data);
    if (c.xstats) {
        EXPECT_EQ(nla_put(msg, IFLA_INFO_XSTATS, sizeof c.device, &c.device), 0);
    }
    nla_nest_end(msg, link_info);
    const struct nlmsghdr *header = nlmsg_hdr(msg);
    const auto *bytes = reinterpret_cast<const char *>(header);
    std::vector<char> message(bytes, bytes + header->nlmsg_len);
    nlmsg_free(msg);
    return message;
}

can_link_info read_crafted(const Crafted &c)
{
    const std::vector<char> message = craft(c);
    can_link_info info{};
    const can_link_result result = read_can_link_message(message.data(), message.size(), &info);
    EXPECT_TRUE(result.ok) << result.reason;
    return info;
}

// The transmit error counter and the receive error counter each in its own
// field, whatever their values.
TEST(CanLinkRecord, ErrorCountersInTheirPlaces)
{
    Crafted c;
    c.state = CAN_STATE_ERROR_PASSIVE;
    c.berr = true;
    c.txerr = 136;
    c.rxerr = 5;
    const can_link_info info = read_crafted(c);
    EXPECT_TRUE(info.is_controller);
    EXPECT_STREQ(info.kind, "can");
    EXPECT_TRUE(info.have_state);
    EXPECT_EQ(info.state, unsigned{CAN_STATE_ERROR_PASSIVE});
    EXPECT_EQ(info.bitrate, 500000U);
    EXPECT_EQ(info.sample_point, 875U);
    EXPECT_TRUE(info.have_error_counters);
    EXPECT_EQ(info.tx_errors_counter, 136U);
    EXPECT_EQ(info.rx_errors_counter, 5U);

    c.txerr = 0;
    c.rxerr = 255;
    const can_link_info receiving = read_crafted(c);
    EXPECT_EQ(receiving.tx_errors_counter, 0U);
    EXPECT_EQ(receiving.rx_errors_counter, 255U);
    c.berr = false;
    EXPECT_FALSE(read_crafted(c).have_error_counters) << "a driver that reports none";
}

// A data bit timing the driver still reports once FD mode is off (left from
// an earlier FD set-up) is no data phase: the data bit rate is that of a
// link in FD mode alone.
TEST(CanLinkRecord, DataBitRateOnlyInFdMode)
{
    struct Case {
        const char *what;
        std::uint32_t ctrlmode;
        bool data_timing;
        std::uint32_t data_bitrate;
    };
    for (const Case &c : {Case{"FD on", CAN_CTRLMODE_FD, true, 2000000},
                          Case{"FD off, a stale data timing", 0, true, 0},
                          Case{"FD off, a stale one beside other modes", CAN_CTRLMODE_LOOPBACK, true, 0},
                          Case{"FD on, no data timing", CAN_CTRLMODE_FD, false, 0}}) {
        SCOPED_TRACE(c.what);
        Crafted crafted;
        crafted.ctrlmode = c.ctrlmode;
        crafted.data_timing = c.data_timing;
        crafted.data_bitrate = 2000000;
        const can_link_info info = read_crafted(crafted);
        EXPECT_EQ(info.ctrlmode, c.ctrlmode);
        EXPECT_EQ(info.data_bitrate, c.data_bitrate);
    }
}

// The link's statistics (64-bit, or the older 32-bit ones alone) and the
// driver's own (IFLA_INFO_XSTATS) are told apart: each is there when sent,
// whether the other is or not.
TEST(CanLinkRecord, EachKindOfStatisticsOnItsOwn)
{
    struct Case {
        const char *what;
        bool stats64, stats32, xstats;
    };
    for (const Case &c : {Case{"link statistics alone", true, false, false},
                          Case{"32-bit link statistics alone", false, true, false},
                          Case{"driver statistics alone", false, false, true},
                          Case{"both", true, true, true},
                          Case{"none", false, false, false}}) {
        SCOPED_TRACE(c.what);
        Crafted crafted;
        crafted.stats64 = c.stats64;
        crafted.stats32 = c.stats32;
        crafted.tx_dropped = 7;
        crafted.tx_errors = 3;
        crafted.xstats = c.xstats;
        crafted.device.bus_off = 2;
        crafted.device.restarts = 1;
        crafted.device.error_warning = 4;
        crafted.device.error_passive = 5;
        crafted.device.bus_error = 6;
        crafted.device.arbitration_lost = 9;
        const can_link_info info = read_crafted(crafted);
        const bool link_stats = c.stats64 || c.stats32;
        EXPECT_EQ(info.have_link_stats, link_stats);
        EXPECT_EQ(info.tx_dropped, link_stats ? 7U : 0U);
        EXPECT_EQ(info.tx_errors, link_stats ? 3U : 0U);
        EXPECT_EQ(info.have_device_stats, c.xstats);
        const struct can_device_stats &d = info.device_stats;
        EXPECT_EQ(d.bus_off, c.xstats ? 2U : 0U);
        EXPECT_EQ(d.restarts, c.xstats ? 1U : 0U);
        EXPECT_EQ(d.error_warning, c.xstats ? 4U : 0U);
        EXPECT_EQ(d.error_passive, c.xstats ? 5U : 0U);
        EXPECT_EQ(d.bus_error, c.xstats ? 6U : 0U);
        EXPECT_EQ(d.arbitration_lost, c.xstats ? 9U : 0U);
    }
}

// A message of another kind, or cut short, is no link; the record stays clear.
TEST(CanLinkRecord, NoLinkInAnotherMessage)
{
    std::vector<char> message = craft(Crafted{});
    can_link_info info{};
    EXPECT_FALSE(read_can_link_message(message.data(), 8, &info).ok);
    struct nlmsghdr header;
    std::memcpy(&header, message.data(), sizeof header);
    header.nlmsg_type = RTM_DELLINK;
    std::memcpy(message.data(), &header, sizeof header);
    const can_link_result result = read_can_link_message(message.data(), message.size(), &info);
    EXPECT_FALSE(result.ok);
    EXPECT_STREQ(result.reason, "netlink: no link in the message");
    EXPECT_EQ(info.bitrate, 0U);
}

}  // namespace

// The CAN link reader on the host, whose kernel may have no CAN interface:
// a link of no kind (the loopback device), a missing interface and names the
// kernel could not hold. What it reads of vcan and of a CAN controller's
// driver is checked in the test machine (test/kernel/, canlink_show).

#include "can_link.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace

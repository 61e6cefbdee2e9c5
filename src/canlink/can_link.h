// canlink: what the kernel knows of a network interface as a CAN link, read
// with one read-only rtnetlink request (RTM_GETLINK, no privilege needed)
// through libnl. Internal to this project's programs, not installed.
//
// The caller owns the record; the reader allocates nothing that outlives the
// call, throws nothing and never ends the process: a failure comes back as a
// result with a short reason, such as "netlink: No such device".
//
// Fields are only ever added to these records, never renamed or removed.
#pragma once

#include <linux/can/netlink.h>

#include <cstddef>
#include <cstdint>

// The link as the kernel reported it. What the driver does not report is
// zero, and its "have" flag false.
struct can_link_info {
    char kind[16];        // IFLA_INFO_KIND: "can", "vcan", "vxcan", ...; "" when none
    bool is_controller;   // kind "can": a CAN controller's driver (bit timing, state)
    bool up;              // IFF_UP
    bool running;         // IFF_RUNNING

    bool have_state;
    std::uint32_t state;  // enum can_state: CAN_STATE_ERROR_ACTIVE ... CAN_STATE_SLEEPING

    std::uint32_t bitrate;       // nominal bit rate in bit/s; 0 when not set
    std::uint32_t sample_point;  // of the nominal bit timing, in tenths of a percent
    std::uint32_t data_bitrate;  // CAN FD data phase in bit/s; 0 when FD is off
    std::uint32_t clock;         // the controller's clock in Hz; 0 when not given

    std::uint32_t ctrlmode;  // CAN_CTRLMODE_* bits that are on

    bool have_error_counters;  // the driver reports them (IFLA_CAN_BERR_COUNTER)
    std::uint16_t tx_errors_counter;
    std::uint16_t rx_errors_counter;

    bool have_device_stats;  // the driver's IFLA_INFO_XSTATS
    struct can_device_stats device_stats;

    bool have_link_stats;  // the link's statistics (IFLA_STATS64)
    std::uint64_t tx_dropped;
    std::uint64_t tx_errors;
};

struct can_link_result {
    bool ok;
    char reason[96];  // when not ok: what failed and the system's error text
};

// Fills *info for the interface of that name (1 to 15 bytes). *info is
// cleared first, also on failure.
can_link_result read_can_link(const char *interface, can_link_info *info);

// Fills *info from one RTM_NEWLINK message as the kernel sends it (its
// netlink header and attributes, size bytes): what read_can_link makes of
// the kernel's reply. *info is cleared first, also on failure.
can_link_result read_can_link_message(const void *message, std::size_t size, can_link_info *info);

// The state's name as `ip -details link` prints it ("ERROR-ACTIVE", ...),
// "UNKNOWN" for a value beyond them. In the header, so that a program's tests
// may stand in for read_can_link alone.
inline const char *can_state_name(std::uint32_t state)
{
    constexpr const char *names[] = {"ERROR-ACTIVE", "ERROR-WARNING", "ERROR-PASSIVE",
                                     "BUS-OFF",      "STOPPED",       "SLEEPING"};
    static_assert(sizeof names / sizeof names[0] == CAN_STATE_MAX);
    return state < CAN_STATE_MAX ? names[state] : "UNKNOWN";
}

// echoprobe's own concerns beside its main module: the table of echo times,
// the controller line and the summary's text.

#include "controller.h"
#include "echo_times.h"
#include "summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// ---- Echo times --------------------------------------------------------------

// Every time lies in a bucket whose top is the time itself below 32 us and at
// most 1/16 above it beyond; the buckets follow each other without a gap.
TEST(EchoTimes, BucketsHoldTheirTimesToWithinASixteenth)
{
    // Starting at bucket 1 with a previous top of 0, the walk takes each bucket's bottom as one
    // past the top before it, so a gap or an overlap shows up at the first bucket that has it.
    std::uint64_t previous_top = 0;
    for (unsigned bucket = 1; bucket < ECHO_TIME_BUCKETS; ++bucket) {
        const std::uint64_t top = echo_time_bucket_top(bucket);
        // Tops must rise strictly before the next line may add 1: a previous top below this one
        // cannot be the largest 64-bit value, so the sum cannot wrap to 0.
        ASSERT_GT(top, previous_top) << "bucket " << bucket;
        ASSERT_EQ(echo_time_bucket(previous_top + 1), bucket) << "bucket " << bucket;
        ASSERT_EQ(echo_time_bucket(top), bucket) << "bucket " << bucket;
        const std::uint64_t bottom = previous_top + 1;
        // The bucket of 100 to 103, for example, spans 3, within 100 / 16 = 6. Below the limit
        // each bucket holds a single time, so its top equals its bottom.
        if (bottom >= ECHO_TIME_EXACT_BELOW)
            ASSERT_LE(top - bottom, bottom / 16) << "bucket " << bucket;
        else
            ASSERT_EQ(top, bottom);
        previous_top = top;
    }
    // The last bucket ends at the largest 64-bit value, so a time of any size has a bucket.
    EXPECT_EQ(previous_top, std::numeric_limits<std::uint64_t>::max());
}

// Each time from 1 to 1000 is added once, so the time at a given rank equals the rank, and the
// expected percentiles can be read off directly.
TEST(EchoTimes, MinimumMeanMaximumExactPercentileFromAbove)
{
    echo_times times{};
    // An empty table answers 0, so a caller need not check the count first.
    EXPECT_EQ(echo_time_percentile(times, 0.99), 0U);
    for (std::uint64_t us = 1; us <= 1000; ++us)
        add_echo_time(&times, us);
    EXPECT_EQ(times.count, 1000U);
    EXPECT_EQ(times.min_us, 1U);
    EXPECT_EQ(times.max_us, 1000U);
    // The sum is 500500, so the mean of 500.5 is cut to 500 by the integer division.
    EXPECT_EQ(times.sum_us / times.count, 500U);
    const std::uint64_t p99 = echo_time_percentile(times, 0.99);
    // The 990th time is 990. The answer may be the top of its bucket, which lies at most 990 / 16
    // = 61 higher, but it may never fall below the true time.
    EXPECT_GE(p99, 990U);
    EXPECT_LE(p99, 990U + 990U / 16);
    EXPECT_EQ(echo_time_percentile(times, 0.10), 103U) << "the top of the bucket of 100 to 103";
    EXPECT_EQ(echo_time_percentile(times, 0.01), 10U) << "exact below 32 us";

    echo_times same{};
    for (int i = 0; i < 10; ++i)
        add_echo_time(&same, 777);
    EXPECT_EQ(echo_time_percentile(same, 0.99), 777U) << "never above the maximum";
}

// ---- The controller line -----------------------------------------------------

can_link_info controller(std::uint32_t state, std::uint32_t bitrate, std::uint32_t modes)
{
    // What is not set here stays zero or false. Each case switches on only the have_ flags it
    // needs, and the counters behind a flag left off do not appear in its line.
    can_link_info info{};
    std::strcpy(info.kind, "can");
    info.is_controller = true;
    info.have_state = true;
    info.state = state;
    info.bitrate = bitrate;
    info.ctrlmode = modes;
    return info;
}

TEST(ControllerLine, ShowsWhatTheDriverReports)
{
    const can_link_result ok{true, ""};
    can_link_info listen_only = controller(CAN_STATE_ERROR_ACTIVE, 500000, CAN_CTRLMODE_LISTENONLY);
    listen_only.have_error_counters = true;
    listen_only.have_device_stats = true;
    listen_only.device_stats.restarts = 1;
    listen_only.device_stats.error_warning = 2;
    listen_only.have_link_stats = true;
    listen_only.tx_dropped = 2;
    can_link_info passive = controller(CAN_STATE_ERROR_PASSIVE, 250000, 0);
    passive.have_error_counters = true;
    // CAN makes a node error-passive above 127, so a count of 136 agrees with the state given.
    passive.tx_errors_counter = 136;
    passive.rx_errors_counter = 5;
    // The modes print in the order of their bits, not as written here: loopback (0x01) comes
    // before fd (0x20), and a bit without a name follows in hexadecimal.
    can_link_info fd = controller(CAN_STATE_BUS_OFF, 1000000,
                                  CAN_CTRLMODE_FD | CAN_CTRLMODE_LOOPBACK | 0x80000000U);
    fd.data_bitrate = 5000000;
    can_link_info no_state = controller(0, 0, 0);
    // State 0 is CAN_STATE_ERROR_ACTIVE, so only this flag keeps an unreported state from being
    // shown as a healthy one.
    no_state.have_state = false;
    // From here on is_controller stays false, and the link kind alone decides the wording in the
    // brackets.
    can_link_info vxcan{};
    std::strcpy(vxcan.kind, "vxcan");
    can_link_info dummy{};
    std::strcpy(dummy.kind, "dummy");
    const can_link_info none{};

    struct Case {
        const char *what;
        can_link_result result;
        // A reference, so the objects above must outlive the table; the result beside it is a
        // copy.
        const can_link_info &info;
        const char *line;
    };
    // The last two kinds of line share the same empty info: a failed result is reported with its
    // message, whatever the info holds.
    const Case cases[] = {
        {"listen-only, every counter", ok, listen_only,
         "can0: controller ERROR-ACTIVE bitrate 500000 modes listen-only berr-counter tx 0 rx 0"
         " bus-off 0 restarts 1 error-warning 2 error-passive 0 bus-error 0 arbitration-lost 0"
         " tx-dropped 2 tx-errors 0"},
        {"error counters alone", ok, passive,
         "can0: controller ERROR-PASSIVE bitrate 250000 modes none berr-counter tx 136 rx 5"},
        {"FD, modes in order, an unknown bit", ok, fd,
         "can0: controller BUS-OFF bitrate 1000000 dbitrate 5000000 modes loopback,fd,0x80000000"},
        {"no state", ok, no_state, "can0: controller UNKNOWN bitrate 0 modes none"},
        {"vxcan", ok, vxcan, "can0: controller none (virtual vxcan interface)"},
        {"another kind", ok, dummy, "can0: controller none (link kind dummy)"},
        {"no kind", ok, none, "can0: controller none (no link kind)"},
        {"failed request", {false, "netlink: Operation not permitted"}, none,
         "can0: controller unknown (netlink: Operation not permitted)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char line[CONTROLLER_LINE_SIZE];
        format_controller_line(line, sizeof line, "can0", c.result, c.info);
        EXPECT_STREQ(line, c.line);
    }

    // Every mode and counter at its largest fits the line.
    can_link_info largest = controller(CAN_STATE_ERROR_PASSIVE, UINT32_MAX, UINT32_MAX);
    largest.data_bitrate = UINT32_MAX;
    largest.have_error_counters = largest.have_device_stats = largest.have_link_stats = true;
    largest.tx_errors_counter = largest.rx_errors_counter = UINT16_MAX;
    // All bits set gives every counter in the structure its largest value, without naming each
    // one.
    std::memset(&largest.device_stats, 0xFF, sizeof largest.device_stats);
    largest.tx_dropped = largest.tx_errors = UINT64_MAX;
    char line[CONTROLLER_LINE_SIZE];
    // Fifteen characters are the longest name Linux allows an interface.
    format_controller_line(line, sizeof line, "abcdefghijklmno", ok, largest);
    // A text cut to fit would fill exactly size - 1 characters, so a shorter one shows that
    // nothing was lost.
    EXPECT_LT(std::strlen(line), sizeof line - 1);
    EXPECT_TRUE(std::string(line).ends_with(" tx-errors 18446744073709551615")) << line;
}

// ---- The summary -------------------------------------------------------------

TEST(Summary, ReadsLikePings)
{
    // The sum is 400 over 4 echoes, a mean of 100. The 99th percentile of four times is the
    // fourth, 250, which is also the maximum.
    echo_times times{};
    for (const std::uint64_t us : {40U, 50U, 60U, 250U})
        add_echo_time(&times, us);
    const echo_times none{};
    // The 99 must not show: its case leaves the flag for other traffic off, and that flag governs
    // the peers' lines as well.
    const peer_totals peer_3_of_99[] = {{"can1", 3, 99, 0}};
    const peer_totals peer_4_of_7[] = {{"can1", 4, 7, 0}};
    const peer_totals two_peers[] = {{"can1", 4, 7, 1}, {"can2", 4, 0, 3}};
    struct Case {
        // Most counts follow a flag that asks for their line, so that a 0 is printed when the flag
        // is on and nothing when it is off. Full transmit queues differ: a count above 0 is
        // printed even with the flag off.
        run_totals totals;
        const char *text;
    };
    // Times are in microseconds and results are cut, not rounded: 2500000 gives 2500 ms and 4 /
    // 2.5 = 1.6 echoes/s shows as 1, while 999 gives 0 ms. A run of no time shows a rate of 0.
    const Case cases[] = {
        {{"can0", 4, 4, 2500000, &times, false, 0, false, 0, nullptr, 0, nullptr, false, 0, false, 0},
         "--- can0 echoprobe statistics ---\n"
         "4 frames sent, 4 echoes verified, time 2500 ms, rate 1 echoes/s\n"
         "echo time min/avg/max/p99 = 40/100/250/250 us\n"},
        {{"rig1", 1, 0, 999, &none, true, 7, false, 0, nullptr, 0, nullptr, false, 0, false, 0},
         "--- rig1 echoprobe statistics ---\n"
         "1 frames sent, 0 echoes verified, time 0 ms, rate 0 echoes/s\n"
         "echo time: no echoes\n"
         "7 error frames\n"},
        {{"can0", 0, 0, 0, &none, false, 0, false, 0, nullptr, 0, nullptr, false, 0, false, 0},
         "--- can0 echoprobe statistics ---\n"
         "0 frames sent, 0 echoes verified, time 0 ms, rate 0 echoes/s\n"
         "echo time: no echoes\n"},
        // A shared bus: other traffic (-o), the peer's frames (-p), both.
        {{"can0", 4, 4, 2500000, &times, true, 1, true, 12, nullptr, 0, nullptr, false, 0, false, 0},
         "--- can0 echoprobe statistics ---\n"
         "4 frames sent, 4 echoes verified, time 2500 ms, rate 1 echoes/s\n"
         "echo time min/avg/max/p99 = 40/100/250/250 us\n"
         "1 error frames\n"
         "12 frames of other traffic\n"},
        {{"can0", 4, 4, 2500000, &times, false, 0, false, 99, peer_3_of_99, 1, nullptr, false, 0, false, 0},
         "--- can0 echoprobe statistics ---\n"
         "4 frames sent, 4 echoes verified, time 2500 ms, rate 1 echoes/s\n"
         "echo time min/avg/max/p99 = 40/100/250/250 us\n"
         "can1: 3 frames received\n"},
        {{"can0", 4, 4, 2500000, &times, false, 0, true, 0, peer_4_of_7, 1, nullptr, false, 0, false, 0},
         "--- can0 echoprobe statistics ---\n"
         "4 frames sent, 4 echoes verified, time 2500 ms, rate 1 echoes/s\n"
         "echo time min/avg/max/p99 = 40/100/250/250 us\n"
         "0 frames of other traffic\n"
         "can1: 4 frames received, 7 frames of other traffic\n"},
        // A rig: the bus load, the full transmit queues of a window, the
        // frames of the other interfaces (on the peers too), in that order.
        {{"can0", 4, 4, 2500000, &times, true, 0, true, 2, two_peers, 2,
          "bus load 12.5 % at 500000 bit/s", true, 0, true, 5},
         "--- can0 echoprobe statistics ---\n"
         "4 frames sent, 4 echoes verified, time 2500 ms, rate 1 echoes/s\n"
         "echo time min/avg/max/p99 = 40/100/250/250 us\n"
         "bus load 12.5 % at 500000 bit/s\n"
         "0 writes found the transmit queue full\n"
         "0 error frames\n"
         "2 frames of other traffic\n"
         "5 frames of the other interfaces tested\n"
         "can1: 4 frames received, 7 frames of other traffic, 1 frames of the other interfaces tested\n"
         "can2: 4 frames received, 0 frames of other traffic, 3 frames of the other interfaces tested\n"},
        // Full queues are said also without a window; no load line without a rate.
        {{"can0", 4, 4, 2500000, &times, false, 0, false, 0, nullptr, 0, "", false, 3, false, 0},
         "--- can0 echoprobe statistics ---\n"
         "4 frames sent, 4 echoes verified, time 2500 ms, rate 1 echoes/s\n"
         "echo time min/avg/max/p99 = 40/100/250/250 us\n"
         "3 writes found the transmit queue full\n"},
    };
    for (const Case &c : cases) {
        // The summary goes to standard output, so each case captures it by itself and ends the
        // capture before the next begins.
        testing::internal::CaptureStdout();
        print_summary(c.totals);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
}

// The total of a run of several interfaces: passed and failed always, the
// others when there are any, each with their names.
TEST(Summary, TotalNamesWhatDidNotPass)
{
    run_outcomes all_passed{};
    all_passed.interfaces = 4;
    all_passed.passed = 4;
    run_outcomes mixed{};
    mixed.interfaces = 5;
    mixed.passed = 1;
    // The count and the names are set separately; the names fill the first places of the array, as
    // many as the count says.
    mixed.failed_count = 2;
    mixed.failed[0] = "can1";
    mixed.failed[1] = "can3";
    mixed.not_run_count = 1;
    mixed.not_run[0] = "can4";
    mixed.stopped_count = 1;
    mixed.stopped[0] = "can0";
    struct Case {
        const run_outcomes &outcomes;
        const char *text;
    };
    // The outcomes add up to the interfaces: 1 + 2 + 1 + 1 = 5. Names are grouped by outcome, so
    // can0 comes last, and "0 failed" stands without brackets.
    for (const Case &c : {Case{all_passed, "--- echoprobe total of 4 interfaces ---\n4 passed, 0 failed\n"},
                          Case{mixed, "--- echoprobe total of 5 interfaces ---\n"
                                      "1 passed, 2 failed (can1 can3), 1 not run (can4), 1 stopped (can0)\n"}}) {
        testing::internal::CaptureStdout();
        print_total(c.outcomes);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
}

}  // namespace

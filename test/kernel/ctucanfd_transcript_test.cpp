// Checks what echoprobe did on a real CAN FD controller driver: the
// transcript of ctucanfd_scenarios.sh, run by run-scenarios in ctucanfd-vm,
// a machine with the two cores of an emulated CTU CAN FD card, can0 and
// can1, on one bus.
//
// QEMU's model never raises the controller's state-change interrupt, so the
// driver reports STOPPED for a link that is up and passing traffic; the
// state is checked as that model gives it. Its bytes past a frame's length
// are left out on the bus side (see kernel_helper --up-to-length).

#include "support/case_name.h"
#include "transcript.h"

#include <gtest/gtest.h>
#include <linux/can.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace {

using transcript::counter;
using transcript::field;
using transcript::Scenario;

class CtucanfdTranscript : public transcript::TranscriptTest {};

// The K line of an FD run: the flag bits the kernel added, and the number of
// frames seen with the bit-rate switch.
struct AddedFlags {
    unsigned long flags = 0;
    unsigned long long switched = 0;
};

AddedFlags added_flags(const Scenario &s)
{
    AddedFlags added;
    const auto lines = s.texts('K');
    EXPECT_EQ(lines.size(), 1U);
    if (lines.empty())
        return added;
    std::istringstream in(lines.front());
    in >> std::hex >> added.flags >> std::dec >> added.switched;
    EXPECT_FALSE(in.fail()) << lines.front();
    return added;
}

// The nominal timing, the data timing and FD mode go in one request; the
// link then carries CAN FD frames (MTU 72). Both cores come up.
TEST_F(CtucanfdTranscript, LinksComeUpInFdModeWithBothBitRates)
{
    const Scenario &s = scenario("links");
    EXPECT_EQ(s.texts('C'), (std::vector<std::string>{"0 can0 show", "0 can0 fd 500000 2000000 up",
                                                      "0 can1 fd 500000 2000000 up",
                                                      "0 can0 show", "0 can1 show"}));
    // The programs' CAN link reader on this link: the data bit rate too.
    const auto records = s.texts('N');
    ASSERT_EQ(records.size(), 1U);
    EXPECT_NE(records[0].find(" state=STOPPED bitrate=500000 sample-point=875 data-bitrate=2000000"
                              " clock=100000000 ctrlmode=0x20 "),
              std::string::npos)
        << records[0];

    const auto can0 = s.links("can0");
    ASSERT_EQ(can0.size(), 2U);
    EXPECT_EQ(field(can0.front(), "up"), "0");
    EXPECT_EQ(field(can0.front(), "mtu"), "16");
    EXPECT_EQ(field(can0.front(), "ctrlmode"), "none");
    for (const char *iface : {"can0", "can1"}) {
        SCOPED_TRACE(iface);
        const auto link = s.link(iface);
        EXPECT_EQ(field(link, "up"), "1");
        EXPECT_EQ(field(link, "state"), "STOPPED") << "QEMU's model never changes it";
        EXPECT_EQ(field(link, "ctrlmode"), "fd");
        EXPECT_EQ(field(link, "bitrate"), "500000");
        EXPECT_EQ(field(link, "data-bitrate"), "2000000");
        EXPECT_EQ(field(link, "mtu"), "72");
        EXPECT_EQ(counter(link, "tx") + counter(link, "rx"), 0U);
    }
}

// CAN FD frames through the driver: every echo verified by echoprobe, every
// frame on can1 the drawn one up to its length, the bit-rate switch as sent
// on both kinds of frame (the comparison takes in the flags), and no flag
// added but CANFD_FDF.
TEST_F(CtucanfdTranscript, FdEchoesCrossTheBusWithTheBitRateSwitchAsSent)
{
    const Scenario &s = scenario("fd");
    transcript::expect_bounded_run(s, "can0", 3000);
    const AddedFlags added = added_flags(s);
    EXPECT_EQ(added.flags, unsigned{CANFD_FDF});
    EXPECT_GT(added.switched, 1000U) << "about half of the frames switch";
    EXPECT_LT(added.switched, 2000U) << "about half of the frames switch";
    const auto can0 = s.link("can0");
    const auto can1 = s.link("can1");
    EXPECT_EQ(counter(can0, "rx"), 0U);
    EXPECT_EQ(counter(can1, "rx"), counter(can0, "tx"));
    EXPECT_EQ(counter(can0, "tx-errors") + counter(can0, "bus-error"), 0U);
}

// The same until killed: the status lines in their rhythm, the counters in
// step, every frame on can1 the drawn one.
TEST_F(CtucanfdTranscript, FdEchoesFlowWithCountsAndRateInStep)
{
    const Scenario &s = scenario("fd-flow");
    transcript::expect_echoes_flow(s, 6600);
    EXPECT_EQ(added_flags(s).flags, unsigned{CANFD_FDF});
}

// The controller line that echoprobe prints on this driver, after a summary
// and after a mismatch report: the nominal and data bit rates and FD mode,
// the counters at zero, and the state STOPPED, which is what the driver
// reports here (QEMU's model never changes it), not what a real controller
// passing traffic would show.
const char *const fd_controller =
    "STOPPED bitrate 500000 dbitrate 2000000 modes fd berr-counter tx 0 rx 0 bus-off 0 restarts 0"
    " error-warning 0 error-passive 0 bus-error 0 arbitration-lost 0 tx-dropped 0 tx-errors 0";

TEST_F(CtucanfdTranscript, SummaryAndItsControllerLine)
{
    const Scenario &s = scenario("summary");
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    const auto f = transcript::summary_figures(s);
    EXPECT_EQ(f.sent, 500U);
    EXPECT_EQ(f.verified, 500U);
    transcript::expect_consistent_figures(f);
    EXPECT_EQ(f.controller, fd_controller);
    transcript::expect_bus_carried(s, 500);
}

// Classic frames on a link in FD mode: echoed and carried as classic frames.
TEST_F(CtucanfdTranscript, ClassicFramesOnTheFdLink)
{
    const Scenario &s = scenario("classic");
    transcript::expect_bounded_run(s, "can0", 3000);
    EXPECT_TRUE(s.texts('K').empty());
    EXPECT_EQ(counter(s.link("can1"), "rx"), counter(s.link("can0"), "tx"));
}

// The lines of the summary that ends the scenario equal to `line`.
std::size_t summary_lines(const Scenario &s, const std::string &line)
{
    const auto lines = s.summary();
    return std::size_t(std::count(lines.begin(), lines.end(), line));
}

// -f -p can1: every FD frame also reached can1 equal to the one sent, flags
// included, checked by echoprobe (status 0, the summary's peer line) and by
// the bus socket on can1 against the sequence; both controller lines follow.
TEST_F(CtucanfdTranscript, FdPeerReceivesEveryFrame)
{
    const Scenario &s = scenario("fd-peer");
    EXPECT_TRUE(s.reports().empty()) << "a report, of can0's echo or can1's frame";
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    const auto status = s.status_lines();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().tx, 3000U);
    EXPECT_EQ(status.back().rx, 3000U);
    EXPECT_EQ(summary_lines(s, "can1: 3000 frames received"), 1U);
    EXPECT_EQ(s.controller_lines("can0"), std::vector<std::string>{fd_controller});
    EXPECT_EQ(s.controller_lines("can1"), std::vector<std::string>{fd_controller});
    ASSERT_NO_FATAL_FAILURE(transcript::expect_bus_carried(s, 3000));
    EXPECT_EQ(added_flags(s).flags, unsigned{CANFD_FDF});
    EXPECT_EQ(counter(s.link("can1"), "rx"), counter(s.link("can0"), "tx"));
}

// can1 down: can0's first frame comes back, can1 receives none, and the
// deadline names can1; its ENETDOWN is no failed read.
TEST_F(CtucanfdTranscript, FdPeerDownEndsWithItsNoFrameReport)
{
    const Scenario &s = scenario("fd-peer-down");
    const auto out = s.texts('O');
    ASSERT_GE(out.size(), 2U);
    EXPECT_EQ(out[0], "device: can0");
    EXPECT_EQ(out[1], "can1: no frame within 1 s");
    EXPECT_TRUE(s.texts('E').empty());
    const auto ended = s.first('X');
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, "exit 1");
    EXPECT_GE(ended->ms, 1000);
    const auto summary = s.summary();
    ASSERT_GE(summary.size(), 2U);
    EXPECT_EQ(summary[1].rfind("1 frames sent, 1 echoes verified, ", 0), 0U) << summary[1];
    EXPECT_EQ(summary_lines(s, "can1: 0 frames received"), 1U);
    EXPECT_EQ(field(s.link("can1"), "up"), "0");
}

class CtucanfdForeignFrame : public CtucanfdTranscript,
                             public testing::WithParamInterface<const char *> {};

// An FD frame from can1 crosses the bus and is taken for the echo: the report
// exactly as predicted (the data report in the FD form), and status 1.
TEST_P(CtucanfdForeignFrame, IsReportedAndExitsWithOne)
{
    const Scenario &s = scenario(std::string("intrude-fd-") + GetParam());
    transcript::expect_foreign_frame_reported(s);
    EXPECT_EQ(s.controller_lines(), std::vector<std::string>{fd_controller});
    const auto can0 = s.link("can0");
    const auto can1 = s.link("can1");
    EXPECT_GE(counter(can1, "tx"), 1U);
    EXPECT_EQ(counter(can0, "rx"), counter(can1, "tx"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CtucanfdForeignFrame, testing::Values("len", "id", "data"),
                         [](const testing::TestParamInfo<const char *> &param_info) {
                             return case_name(param_info.param);
                         });

// can0 taken down under an FD exchange: status 2 with the failed call; can1,
// still up, gets no error.
TEST_F(CtucanfdTranscript, Can0GoingDownEndsTheRunWithTheFailedCall)
{
    const Scenario &s = scenario("down");
    transcript::expect_run_ended_by_link_down(s);
    EXPECT_TRUE(s.texts('B').empty());
    const auto can0 = s.link("can0");
    EXPECT_EQ(field(can0, "up"), "0");
    EXPECT_EQ(field(s.link("can1"), "up"), "1");
}

}  // namespace

// Checks what echoprobe did on a real CAN controller driver: the transcript
// of controller_scenarios.sh, run by run-scenarios in controller-vm, a
// machine with two emulated SJA1000 controllers, can0 and can1, on one bus.

#include "support/case_name.h"
#include "transcript.h"

#include <string>
#include <vector>

namespace {

using transcript::counter;
using transcript::field;
using transcript::Scenario;

class ControllerTranscript : public transcript::TranscriptTest {};

// A CAN link refuses to come up before it has a bit rate, and the error is
// the kernel's own; with one, both controllers come up error-active.
TEST_F(ControllerTranscript, LinksComeUpErrorActiveWithABitRate)
{
    const Scenario &s = scenario("links");
    EXPECT_EQ(s.texts('C'), (std::vector<std::string>{"0 can0 show", "1 can0 up",
                                                      "0 can0 bitrate 500000 up",
                                                      "0 can1 bitrate 500000 up",
                                                      "0 can0 show", "0 can1 show"}));
    const auto printed = s.texts('L');
    ASSERT_GE(printed.size(), 2U);
    EXPECT_EQ(printed[1], "can_link: can0 up: Invalid argument");

    const auto can0 = s.links("can0");
    ASSERT_EQ(can0.size(), 2U);
    EXPECT_EQ(field(can0.front(), "up"), "0");
    EXPECT_EQ(field(can0.front(), "state"), "STOPPED");

    // The CAN link reader's record, down and then up. Whether the kernel
    // gives the error counters of a controller that is down varies: Debian
    // 12's point-release kernel (6.1.0-50, Linux 6.1.176) gives them, the
    // security suite's (6.1.0-61, Linux 6.1.197) does not: from Linux
    // 6.1.194 can_fill_info() leaves a controller that is down alone. The
    // record has them exactly when can_link's own reading of the kernel's
    // reply (the show line just before) found them.
    const auto records = s.texts('N');
    ASSERT_EQ(records.size(), 2U);
    const std::string down_counters =
        field(can0.front(), "txerr") == "(none)"
            ? ""
            : " txerr=" + field(can0.front(), "txerr") + " rxerr=" + field(can0.front(), "rxerr");
    EXPECT_EQ(records[0], "can0 ok kind=can controller=1 up=0 running=0 state=STOPPED bitrate=0"
                          " sample-point=0 data-bitrate=0 clock=8000000 ctrlmode=0" +
                              down_counters +
                              " bus-error=0 error-warning=0 error-passive=0 bus-off=0"
                              " arbitration-lost=0 restarts=0 tx-dropped=0 tx-errors=0");
    EXPECT_TRUE(records[1].starts_with("can0 ok kind=can controller=1 up=1 running=")) << records[1];
    EXPECT_NE(records[1].find(" state=ERROR-ACTIVE bitrate=500000 sample-point=875 data-bitrate=0"
                              " clock=8000000 ctrlmode=0 txerr=0 rxerr=0 bus-error=0"),
              std::string::npos)
        << records[1];

    for (const char *iface : {"can0", "can1"}) {
        SCOPED_TRACE(iface);
        const auto link = s.link(iface);
        EXPECT_EQ(field(link, "up"), "1");
        EXPECT_EQ(field(link, "state"), "ERROR-ACTIVE");
        EXPECT_EQ(field(link, "bitrate"), "500000");
        EXPECT_EQ(field(link, "ctrlmode"), "none");
        EXPECT_EQ(counter(link, "tx") + counter(link, "rx"), 0U);
    }
}

// The driver hands each frame back once the controller has sent it: counted
// as sent, never as received, on can0; every one of them reached can1.
TEST_F(ControllerTranscript, EchoesComeFromTheDriverAndCrossTheBus)
{
    const Scenario &s = scenario("echo");
    transcript::expect_echoes_flow(s, 6600);
    const auto can0 = s.link("can0");
    const auto can1 = s.link("can1");
    EXPECT_EQ(counter(can0, "rx"), 0U);
    EXPECT_EQ(counter(can1, "tx"), 0U);
    EXPECT_EQ(counter(can1, "rx"), counter(can0, "tx"));
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->seen + rec->dropped, counter(can1, "rx"));
    EXPECT_EQ(field(can0, "state"), "ERROR-ACTIVE");
    EXPECT_EQ(counter(can0, "tx-errors") + counter(can0, "bus-error"), 0U);
}

class ControllerForeignFrame : public ControllerTranscript,
                               public testing::WithParamInterface<const char *> {};

// The frame from can1 crosses the bus and reaches can0 as a received frame.
TEST_P(ControllerForeignFrame, IsReportedAndExitsWithOne)
{
    const Scenario &s = scenario(std::string("intrude-") + GetParam());
    transcript::expect_foreign_frame_reported(s);
    const auto can0 = s.link("can0");
    const auto can1 = s.link("can1");
    EXPECT_GE(counter(can1, "tx"), 1U);
    EXPECT_EQ(counter(can0, "rx"), counter(can1, "tx"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ControllerForeignFrame, testing::Values("len", "id", "data"),
                         [](const testing::TestParamInfo<const char *> &param_info) {
                             return case_name(param_info.param);
                         });

// The raw sockets on can0 get the error; can1, still up, gets none.
TEST_F(ControllerTranscript, Can0GoingDownEndsTheRunWithTheFailedCall)
{
    const Scenario &s = scenario("down");
    transcript::expect_run_ended_by_link_down(s);
    EXPECT_TRUE(s.texts('B').empty());
    const auto can0 = s.link("can0");
    EXPECT_EQ(field(can0, "up"), "0");
    EXPECT_EQ(field(can0, "state"), "STOPPED");
}

// In listen-only mode the driver drops every frame it is given, yet the write
// succeeds: one frame sent, no echo, nothing on the bus, until killed.
TEST_F(ControllerTranscript, ListenOnlyDropsTheFrameAndNoEchoComes)
{
    const Scenario &s = scenario("listen-only");
    ASSERT_FALSE(s.texts('C').empty());
    EXPECT_EQ(s.texts('C').front(), "0 can0 listen-only on up");
    const auto status = s.status_lines();
    transcript::expect_status_rhythm(status, 4600);
    for (const auto &st : status) {
        EXPECT_EQ(st.tx, 1U);
        EXPECT_EQ(st.rx, 0U);
        EXPECT_EQ(st.rate, 0);
    }
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_TRUE(s.reports().empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"signal 15"});
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->seen + rec->dropped, 0U) << "a frame reached the bus";

    const auto can0 = s.link("can0");
    EXPECT_EQ(field(can0, "ctrlmode"), "listen-only");
    EXPECT_EQ(counter(can0, "tx-dropped"), 1U);
    EXPECT_EQ(counter(can0, "tx"), counter(scenario("down").link("can0"), "tx"));
}

// With a deadline, the run ends with the no-echo report and status 1 about a
// second after the frame went out.
TEST_F(ControllerTranscript, ListenOnlyWithADeadlineEndsWithNoEcho)
{
    const Scenario &s = scenario("no-echo");
    EXPECT_EQ(s.reports(), std::vector<std::string>{"can0: no echo within 1 s"});
    EXPECT_TRUE(s.status_lines().empty());
    EXPECT_TRUE(s.texts('E').empty());
    const auto ended = s.first('X');
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, "exit 1");
    EXPECT_GE(ended->ms, 1000);
    EXPECT_LT(ended->ms, 1900);
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->seen + rec->dropped, 0U);
    EXPECT_EQ(counter(s.link("can0"), "tx-dropped"), 2U);
    // The controller line after the report tells why.
    const auto controller = s.controller_lines();
    ASSERT_EQ(controller.size(), 1U);
    EXPECT_TRUE(controller[0].starts_with("ERROR-ACTIVE bitrate 500000 modes listen-only"
                                          " berr-counter tx 0 rx 0 bus-off 0 restarts 0"))
        << controller[0];
    EXPECT_TRUE(controller[0].ends_with(" tx-dropped 2 tx-errors 0")) << controller[0];
}

// The summary on a real driver: echo times that hold together, and the
// controller line of a healthy controller.
TEST_F(ControllerTranscript, SummaryAfterABoundedRun)
{
    const Scenario &s = scenario("summary");
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    const auto f = transcript::summary_figures(s);
    EXPECT_EQ(f.sent, 500U);
    EXPECT_EQ(f.verified, 500U);
    transcript::expect_consistent_figures(f);
    EXPECT_TRUE(f.controller.starts_with("ERROR-ACTIVE bitrate 500000 modes none berr-counter tx 0 rx 0"))
        << f.controller;
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->seen + rec->dropped, 500U);
}

}  // namespace

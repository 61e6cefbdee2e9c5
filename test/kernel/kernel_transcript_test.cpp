// Checks what echoprobe did against the real kernel, from the transcript that
// run-scenarios brings back from the test machine (lines of kernel_helper,
// framed per scenario by scenarios.sh).

#include "support/case_name.h"
#include "transcript.h"

#include <gtest/gtest.h>
#include <linux/can.h>

#include <string>
#include <vector>

namespace {

using transcript::Scenario;
using transcript::Status;

class KernelTranscript : public transcript::TranscriptTest {};

// A set-up failure: the device line, the failed step on standard error, no
// socket kept, and zero status lines until the run is killed.
void expect_idle_run(const Scenario &s, const std::string &failure, long run_ms)
{
    const auto out = s.texts('O');
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "device: can0");
    EXPECT_EQ(s.texts('E'), std::vector<std::string>{failure});
    EXPECT_EQ(s.texts('F'), std::vector<std::string>{"0"}) << "sockets left open";
    const auto status = s.status_lines();
    EXPECT_EQ(status.size() + 1, out.size()) << "other output than status lines";
    for (const Status &st : status) {
        EXPECT_EQ(st.tx, 0U);
        EXPECT_EQ(st.rx, 0U);
        EXPECT_EQ(st.rate, 0);
    }
    transcript::expect_status_rhythm(status, run_ms);
    EXPECT_TRUE(s.texts('o').empty() && s.texts('e').empty()) << "unterminated output";
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"signal 15"}) << "ended before it was killed";
}

TEST_F(KernelTranscript, WithoutCanSupportSocketFailsAndStatusShowsZeros)
{
    expect_idle_run(scenario("no-can"), "socket: Address family not supported by protocol", 4600);
}

TEST_F(KernelTranscript, WithoutCan0InterfaceLookupFails)
{
    expect_idle_run(scenario("no-can0"), "SIOCGIFINDEX: No such device", 4600);
}

TEST_F(KernelTranscript, Can0ThatIsNoCanInterfaceFailsToBind)
{
    expect_idle_run(scenario("not-can"), "bind: No such device", 3600);
}

// Killed as it is normally ended, by a signal, with its output in a file:
// every line printed so far is there.
TEST_F(KernelTranscript, OutputToAFileSurvivesSigkill)
{
    const Scenario &s = scenario("file-output");
    const auto out = s.texts('O');
    ASSERT_GE(out.size(), 4U);
    EXPECT_EQ(out.front(), "device: can0");
    for (std::size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i], "can0: 0 0 0");
    EXPECT_EQ(s.texts('E'),
              std::vector<std::string>{"socket: Address family not supported by protocol"});
}

TEST_F(KernelTranscript, EchoesFlowWithCountsAndRateInStep)
{
    transcript::expect_echoes_flow(scenario("echo"), 6600);
}

class ForeignSender : public KernelTranscript, public testing::WithParamInterface<const char *> {};

// Another sender's frame is taken for the echo: the report, exactly as
// predicted from the frame it differs from, and exit status 1. In an FD run
// the data report shows both frames in the FD form, the flags digit without
// the kernel's own mark.
TEST_P(ForeignSender, MismatchEndsWithOne)
{
    transcript::expect_foreign_frame_reported(scenario(std::string("intrude-") + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignSender, testing::Values("len", "id", "data", "fd"),
                         [](const testing::TestParamInfo<const char *> &kind) {
                             return case_name(kind.param);
                         });

// A run of -n N on the interface named: the device line, status lines of
// that name only, the final status line with N sent and N verified, status
// 0, and every frame on the bus the expected one.
void expect_bounded_run(const Scenario &s, const std::string &name, unsigned long long count)
{
    const auto out = s.texts('O');
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "device: " + name);
    EXPECT_TRUE(s.reports(name).empty()) << "a mismatch with nobody else on the bus";
    EXPECT_TRUE(s.texts('E').empty());
    const auto status = s.status_lines(name);
    EXPECT_EQ(status.size() + 1, out.size()) << "other output than status lines";
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().tx, count);
    EXPECT_EQ(status.back().rx, count);
    EXPECT_GT(status.back().rate, 0);
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec) << "no record of the bus";
    EXPECT_EQ(rec->bad, 0U) << "first frame off the expected sequence:" << rec->first_bad;
    EXPECT_EQ(rec->seen + rec->dropped, count);
}

TEST_F(KernelTranscript, NamedInterfaceBoundedRunEndsWithZero)
{
    expect_bounded_run(scenario("name"), "rig1", 3000);
}

// CAN FD frames through the kernel, all 72 bytes checked by the third socket.
// The kernel marks FD frames on receipt with CANFD_FDF (Linux 6.1 does, older
// ones do not); echoprobe leaves that bit out, and no other may appear.
TEST_F(KernelTranscript, FdFramesEqualTheDrawModel)
{
    const Scenario &s = scenario("fd");
    expect_bounded_run(s, "can0", 3000);
    const auto added = s.texts('K');
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(std::stoul(added.front(), nullptr, 16) & ~unsigned{CANFD_FDF}, 0U)
        << "flag bits set by the kernel: " << added.front();
}

// A set-up failure under -n or -t: the device line, the failure, status 2
// at once.
TEST_F(KernelTranscript, FailedSetUpEndsABoundedRunWithTwo)
{
    struct Case {
        const char *scenario, *name, *failure;
    };
    for (const Case &c : {Case{"fd-mtu16", "can0", "echoprobe: can0 is no CAN FD interface (MTU 16, not 72)"},
                          Case{"bounded-no-iface", "nosuch0", "SIOCGIFINDEX: No such device"}}) {
        SCOPED_TRACE(c.scenario);
        const Scenario &s = scenario(c.scenario);
        EXPECT_EQ(s.texts('O'), std::vector<std::string>{std::string("device: ") + c.name});
        EXPECT_EQ(s.texts('E'), std::vector<std::string>{c.failure});
        EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 2"});
    }
}

// What the CAN link reader gives for links that are no CAN controllers, as
// the kernel reports them, and for a missing one.
TEST_F(KernelTranscript, CanLinkReaderOnVirtualLinks)
{
    const auto records = scenario("canlink").texts('N');
    ASSERT_EQ(records.size(), 4U);
    EXPECT_TRUE(records[0].starts_with("can0 ok kind=vcan controller=0 up=1 running=1 bitrate=0"))
        << records[0];
    EXPECT_TRUE(records[1].starts_with("vx0 ok kind=vxcan controller=0 up=1")) << records[1];
    EXPECT_TRUE(records[2].starts_with("lo ok kind= controller=0 up=1 running=1")) << records[2];
    EXPECT_EQ(records[3], "nosuch0 failed netlink: No such device");
    for (const std::string &record : records) {
        EXPECT_EQ(record.find(" state="), std::string::npos) << record;
        EXPECT_EQ(record.find(" txerr="), std::string::npos) << record;
        EXPECT_EQ(record.find(" bus-off="), std::string::npos) << record;
    }
}

// Every error class, written onto the vcan by a user-space raw socket,
// reaches echoprobe's error-frame socket and is described; the receive
// socket never gets one (the echoes go on without a mismatch). SIGTERM then
// ends the run with the summary.
TEST_F(KernelTranscript, ErrorFramesOfEachClassAreDescribed)
{
    const Scenario &s = scenario("errors");
    EXPECT_EQ(s.texts('I').size(), 9U);
    EXPECT_EQ(s.reports(), (std::vector<std::string>{
                               "can0: tx-timeout",
                               "can0: lost-arbitration{at bit 5}",
                               "can0: controller-problem{rx-error-warning}",
                               "can0: protocol-violation{{bit-stuffing-error}{data-field}}",
                               "can0: transceiver-status",
                               "can0: no-acknowledgement-on-tx",
                               "can0: bus-error",
                               "can0: restarted-after-bus-off",
                               "can0: controller-problem{tx-error-warning},error-counter-tx-rx{{96}{0}}",
                           }));
    const auto f = transcript::summary_figures(s);
    EXPECT_EQ(f.error_frames, "9 error frames");
    EXPECT_EQ(f.controller, "none (virtual vcan interface)");
    EXPECT_GT(f.verified, 1000U);
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->bad, 0U) << rec->first_bad;
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"signal 15"});
}

TEST_F(KernelTranscript, BusOffEndsTheRunWithOne)
{
    const Scenario &s = scenario("bus-off");
    EXPECT_EQ(s.reports(), std::vector<std::string>{"can0: bus-off"});
    EXPECT_EQ(s.controller_lines(), std::vector<std::string>{"none (virtual vcan interface)"});
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 1"});
}

// -s -n: the final status line, then the summary; echo times that hold
// together.
TEST_F(KernelTranscript, SummaryAfterABoundedRun)
{
    const Scenario &s = scenario("summary-count");
    const auto status = s.status_lines();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().tx, 3000U);
    EXPECT_EQ(status.back().rx, 3000U);
    const auto f = transcript::summary_figures(s);
    EXPECT_EQ(f.sent, 3000U);
    EXPECT_EQ(f.verified, 3000U);
    transcript::expect_consistent_figures(f);
    EXPECT_EQ(f.error_frames, "");
    EXPECT_EQ(f.controller, "none (virtual vcan interface)");
    EXPECT_TRUE(s.reports().empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
}

// A mismatch: its report, then the summary (which holds the controller line,
// printed once), status 1.
TEST_F(KernelTranscript, SummaryAfterAMismatch)
{
    const Scenario &s = scenario("summary-mismatch");
    transcript::expect_foreign_frame_reported(s);
    const auto f = transcript::summary_figures(s);
    EXPECT_EQ(f.sent, f.verified + 1);
    EXPECT_EQ(s.controller_lines().size(), 1U);
}

// SIGINT: the summary, then the end SIGINT brings (130 in a shell).
TEST_F(KernelTranscript, SummaryAfterSigint)
{
    const Scenario &s = scenario("summary-sigint");
    const auto f = transcript::summary_figures(s);
    EXPECT_GT(f.verified, 0U);
    EXPECT_TRUE(f.sent == f.verified || f.sent == f.verified + 1);
    EXPECT_NEAR(double(f.ms), 3000.0, 400.0);
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"signal 2"});
}

// -q: no status line at all, only the summary.
TEST_F(KernelTranscript, QuietRunPrintsOnlyTheSummary)
{
    const Scenario &s = scenario("quiet");
    EXPECT_TRUE(s.status_lines().empty());
    const auto out = s.texts('O');
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "device: can0");
    EXPECT_EQ(out.size(), 1 + s.summary().size());
    const auto f = transcript::summary_figures(s);
    EXPECT_EQ(f.verified, 2000U);
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
}

// -w 2.5: status 0 after the time, the status line once more, the summary.
TEST_F(KernelTranscript, DurationEndsTheRunWithZero)
{
    const Scenario &s = scenario("duration");
    const auto ended = s.first('X');
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, "exit 0");
    EXPECT_GE(ended->ms, 2500);
    EXPECT_LT(ended->ms, 3500);
    const auto status = s.status_lines();
    ASSERT_GE(status.size(), 2U);
    const auto f = transcript::summary_figures(s);
    EXPECT_EQ(status.back().rx, f.verified);
    EXPECT_NEAR(double(f.ms), 2500.0, 100.0);
    EXPECT_TRUE(s.reports().empty());
}

// The run stopped for longer than its echo deadline and continued, six
// times: each time the loop wakes late with the deadline past and the echo
// waiting, and the echo is read rather than reported missing.
TEST_F(KernelTranscript, LateWakeUpsDoNotFailTheDeadline)
{
    const Scenario &s = scenario("late-wake");
    EXPECT_EQ(s.texts('W').size(), 6U);
    EXPECT_TRUE(s.reports().empty()) << s.reports().front();
    const auto status = s.status_lines();
    ASSERT_GE(status.size(), 2U);
    EXPECT_GT(status.back().rx, status.front().rx);
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"signal 15"});
}

// can0 taken down under the exchange; the third socket, on can0 too, gets
// the same error.
TEST_F(KernelTranscript, Can0GoingDownEndsTheRunWithTheFailedCall)
{
    const Scenario &s = scenario("down");
    transcript::expect_run_ended_by_link_down(s);
    EXPECT_EQ(s.texts('B'), std::vector<std::string>{"Network is down"});
}

}  // namespace

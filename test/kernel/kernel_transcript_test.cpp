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

TEST_F(KernelTranscript, NamedInterfaceBoundedRunEndsWithZero)
{
    transcript::expect_bounded_run(scenario("name"), "rig1", 3000);
}

// CAN FD frames through the kernel, all 72 bytes checked by the third socket.
// The kernel marks FD frames on receipt with CANFD_FDF (Linux 6.1 does, older
// ones do not); echoprobe leaves that bit out, and no other may appear.
TEST_F(KernelTranscript, FdFramesEqualTheDrawModel)
{
    const Scenario &s = scenario("fd");
    transcript::expect_bounded_run(s, "can0", 3000);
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

// can0 taken down under the exchange; the third socket, on can0 too, gets
// the same error.
TEST_F(KernelTranscript, Can0GoingDownEndsTheRunWithTheFailedCall)
{
    const Scenario &s = scenario("down");
    transcript::expect_run_ended_by_link_down(s);
    EXPECT_EQ(s.texts('B'), std::vector<std::string>{"Network is down"});
}

}  // namespace

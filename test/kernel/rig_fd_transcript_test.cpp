// Checks what echoprobe did for a whole rig on a CAN FD controller's driver
// (rig_fd_scenarios.sh in ctucanfd-vm): the two cores of the CTU CAN FD card
// probed at once with FD frames and a window, and a window checked frame by
// frame on the other core. The transcript is KERNEL_TRANSCRIPT.

#include "kernel/rig_checks.h"
#include "kernel/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transcript::Scenario;

class RigFdTranscript : public transcript::TranscriptTest {};

TEST_F(RigFdTranscript, LinksComeUpInFdMode)
{
    const Scenario &s = scenario("links");
    EXPECT_EQ(s.texts('C'), (std::vector<std::string>{"0 can0 fd 500000 2000000 up",
                                                      "0 can1 fd 500000 2000000 up"}));
}

// echoprobe -f -W 8 can0 can1: both pass, each passing over the other's frames.
TEST_F(RigFdTranscript, BothCoresPassAtOnceWithAWindow)
{
    const Scenario &s = scenario("fd-pair");
    rig::expect_pair_passed(s, 3000);
}

// -f -W 8: every FD frame reached can1 as sent, in order; the load line names
// both rates, and a recount of the frames bit by bit confirms it.
TEST_F(RigFdTranscript, AWindowOfFdFramesCarriesEveryFrame)
{
    const Scenario &s = scenario("fd-window");
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    EXPECT_TRUE(s.texts('E').empty());
    transcript::expect_bus_carried(s, 3000);
    rig::expect_load_recounted(rig::sections(s).of["can0"], true);
}

}  // namespace

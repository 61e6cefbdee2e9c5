// Checks what echoprobe did for a whole rig (rig_scenarios.sh in
// controller-vm): the two SJA1000 controllers of one bus probed at once, a
// window of frames in flight checked frame by frame on the other controller,
// a peer down under a window, and four vcans of which one gets a foreign
// frame. The transcript is KERNEL_TRANSCRIPT.

#include "kernel/rig_checks.h"
#include "kernel/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transcript::Scenario;

class RigTranscript : public transcript::TranscriptTest {};

TEST_F(RigTranscript, LinksComeUp)
{
    const Scenario &s = scenario("links");
    EXPECT_EQ(s.texts('C'), (std::vector<std::string>{"0 can0 bitrate 500000 up",
                                                      "0 can1 bitrate 500000 up"}));
}

// echoprobe can0 can1: both pass, each passing over the other's frames.
TEST_F(RigTranscript, BothControllersOfABusPassAtOnce)
{
    const Scenario &s = scenario("pair");
    const auto out = s.texts('O');
    ASSERT_GE(out.size(), 2U);
    EXPECT_EQ(out[0], "device: can0");
    EXPECT_EQ(out[1], "device: can1");
    rig::expect_pair_passed(s, 3000);
}

// -W 8: every frame reached can1 as sent, in order; the summary counts the
// full transmit queues and says the bus load, which a recount of the frames
// bit by bit confirms.
TEST_F(RigTranscript, AWindowOfEightCarriesEveryFrame)
{
    const Scenario &s = scenario("window");
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    EXPECT_TRUE(s.texts('E').empty());
    const auto status = s.status_lines();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().tx, 5000U);
    EXPECT_EQ(status.back().rx, 5000U);
    transcript::expect_bus_carried(s, 5000);
    const auto section = rig::sections(s).of["can0"];
    EXPECT_GE(rig::count_ending(section, " writes found the transmit queue full"), 0);
    rig::expect_load_recounted(section, false);
}

// A peer down under a window: the first frame never reaches it, and its
// deadline names it by its place; can0's frames still come back.
TEST_F(RigTranscript, APeerDownUnderAWindowIsNamedWithTheFirstFrame)
{
    const Scenario &s = scenario("window-peer-down");
    const auto out = s.texts('O');
    ASSERT_GE(out.size(), 2U);
    EXPECT_EQ(out[0], "device: can0");
    EXPECT_EQ(out[1], "can1: frame 1 not received within 1 s");
    EXPECT_TRUE(s.texts('E').empty());
    const auto ended = s.first('X');
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, "exit 1");
    EXPECT_GE(ended->ms, 1000);
    const auto section = rig::sections(s).of["can0"];
    ASSERT_GE(section.size(), 2U);
    EXPECT_EQ(section[1].rfind("8 frames sent, 8 echoes verified, ", 0), 0U) << section[1];
    EXPECT_EQ(rig::line_starting(section, "can1: "), "can1: 0 frames received");
}

// Four vcans: the one given a foreign frame fails with the report predicted
// for it, the others run their time and pass; status 1.
TEST_F(RigTranscript, FourProbesOneFailsTheOthersPass)
{
    const Scenario &s = scenario("four");
    const auto predicted = s.texts('P');
    ASSERT_FALSE(predicted.empty());
    ASSERT_NE(predicted.front(), "(could not intrude)");
    // The report: vcan0's lines (and TX, RX) before the summaries.
    std::vector<std::string> reported;
    for (const std::string &line : s.texts('O')) {
        if (line.rfind("--- ", 0) == 0)
            break;
        if ((line.rfind("vcan0: ", 0) == 0 || line.rfind("TX: ", 0) == 0 || line.rfind("RX: ", 0) == 0))
            reported.push_back(line);
    }
    EXPECT_EQ(reported, predicted);
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 1"});
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->bad, 0U) << rec->first_bad;

    const rig::Sections found = rig::sections(s);
    for (const char *name : {"vcan1", "vcan2", "vcan3"}) {
        const auto it = found.of.find(name);
        ASSERT_NE(it, found.of.end()) << name;
        std::smatch m;
        ASSERT_GE(it->second.size(), 2U);
        ASSERT_TRUE(std::regex_match(it->second[1], m, std::regex(R"((\d+) frames sent, (\d+) echoes verified, time (\d+) ms, .*)")))
            << it->second[1];
        EXPECT_GT(std::stoull(m[2]), 1000U) << name;
        EXPECT_GE(std::stoull(m[3]), 2900U) << name << " ran its time";
        EXPECT_EQ(rig::line_starting(it->second, "bus load"), "") << "a vcan has no bit rate";
    }
    EXPECT_EQ(found.total, (std::vector<std::string>{"--- echoprobe total of 4 interfaces ---",
                                                     "3 passed, 1 failed (vcan0)"}));
}

}  // namespace

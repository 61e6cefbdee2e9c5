// Checks what echoprobe did on a bus it shares with other nodes: the
// transcript of shared_bus_scenarios.sh, run by run-scenarios in
// controller-vm (two emulated SJA1000 controllers, can0 and can1, on one
// bus), and what the kernel tells a receiver about where a frame came from.

#include "support/case_name.h"
#include "transcript.h"

#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using transcript::Scenario;

class SharedBusTranscript : public transcript::TranscriptTest {};

// bus_node origin's lines, by socket: "own", "local", "across".
std::map<std::string, std::string> origins(const Scenario &s)
{
    std::map<std::string, std::string> out;
    for (const std::string &text : s.texts('M')) {
        std::istringstream in(text);
        std::string socket;
        std::string flags;
        in >> socket;
        std::getline(in >> std::ws, flags);
        out[socket] = flags;
    }
    return out;
}

// echoprobe tells the other nodes' frames from its own by MSG_DONTROUTE,
// which the kernel sets on every frame a socket of this host sent, on the
// sender's own copy (with MSG_CONFIRM) and on every other socket's, and on
// none that came from the bus: the same on a real controller driver in both
// directions and across a vxcan tunnel. (Linux 6.1: 0x4 and 0x800.)
TEST_F(SharedBusTranscript, OnlyFramesOfThisHostCarryDontRoute)
{
    for (const char *name : {"origin-sja1000", "origin-sja1000-back", "origin-vxcan"}) {
        SCOPED_TRACE(name);
        const auto seen = origins(scenario(name));
        EXPECT_EQ(seen, (std::map<std::string, std::string>{
                            {"own", "804 dontroute=1 confirm=1"},
                            {"local", "4 dontroute=1 confirm=0"},
                            {"across", "0 dontroute=0 confirm=0"}}));
    }
    // A vcan is a bus of its own with nobody else on it: every frame is local.
    EXPECT_EQ(origins(scenario("origin-vcan")),
              (std::map<std::string, std::string>{{"own", "804 dontroute=1 confirm=1"},
                                                  {"local", "4 dontroute=1 confirm=0"}}));
}

// The other node of the scenarios keeps its period: a frame a millisecond of
// the time it ran (about a second), none refused. Wide bounds: an emulated
// machine on a loaded host may wake it late, never early.
TEST_F(SharedBusTranscript, CyclicNodeSendsOneFrameAMillisecond)
{
    const auto counts = scenario("cyclic").texts('N');
    ASSERT_EQ(counts.size(), 1U);
    std::istringstream in(counts.front());
    unsigned long sent = 0;
    unsigned long refused = 0;
    unsigned long ms = 0;
    in >> sent >> refused >> ms;
    EXPECT_GE(ms, 1000U);
    EXPECT_LE(sent, ms + 2);
    EXPECT_GE(sent, ms * 7 / 10);
    EXPECT_EQ(refused, 0U);
}

// ---- echoprobe on the shared bus ---------------------------------------------

// What a summary of these runs says: its first figures, the other traffic
// (-o), the peer's frames (-p) and the controller lines.
struct SharedSummary {
    unsigned long long sent = 0, verified = 0, ms = 0;
    std::optional<unsigned long long> min_us, mean_us;
    std::optional<unsigned long long> other_traffic;  // its line, with -o
    std::optional<unsigned long long> peer_received, peer_other_traffic;
    std::vector<std::string> controllers;  // the controller lines, in order
};

SharedSummary read_summary(const Scenario &s, const std::string &name,
                           const std::string &peer = "")
{
    SharedSummary f;
    const auto lines = s.summary(name);
    EXPECT_GE(lines.size(), 4U) << "no whole summary";
    const std::regex counts(R"((\d+) frames sent, (\d+) echoes verified, time (\d+) ms, .*)");
    const std::regex times(R"(echo time min/avg/max/p99 = (\d+)/(\d+)/\d+/\d+ us)");
    const std::regex other(R"((\d+) frames of other traffic)");
    const std::regex received(peer + R"(: (\d+) frames received(, (\d+) frames of other traffic)?)");
    std::smatch m;
    for (const std::string &line : lines) {
        if (std::regex_match(line, m, counts)) {
            f.sent = std::stoull(m[1]);
            f.verified = std::stoull(m[2]);
            f.ms = std::stoull(m[3]);
        } else if (std::regex_match(line, m, times)) {
            f.min_us = std::stoull(m[1]);
            f.mean_us = std::stoull(m[2]);
        } else if (std::regex_match(line, m, other)) {
            f.other_traffic = std::stoull(m[1]);
        } else if (!peer.empty() && std::regex_match(line, m, received)) {
            f.peer_received = std::stoull(m[1]);
            if (m[3].matched)
                f.peer_other_traffic = std::stoull(m[3]);
        } else if (line.find(": controller ") != std::string::npos) {
            f.controllers.push_back(line);
        }
    }
    return f;
}

// The frames bus_node sent beside the run.
unsigned long long cyclic_frames(const Scenario &s)
{
    const auto counts = s.texts('N');
    EXPECT_EQ(counts.size(), 1U) << "bus_node's count";
    return counts.empty() ? 0 : std::stoull(counts.front());
}

// With -o another node's cyclic frames reach can0 from the bus and are passed
// over: the bounded run completes, and the summary counts them. Each is one
// that can0 received and bus_node sent.
TEST_F(SharedBusTranscript, OtherTrafficIsPassedOverAndCounted)
{
    const Scenario &s = scenario("other-traffic");
    EXPECT_TRUE(s.reports().empty()) << "a mismatch: " << s.reports().front();
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    const auto status = s.status_lines();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().tx, 5000U);
    EXPECT_EQ(status.back().rx, 5000U);

    const SharedSummary f = read_summary(s, "can0");
    EXPECT_EQ(f.sent, 5000U);
    EXPECT_EQ(f.verified, 5000U);
    ASSERT_TRUE(f.other_traffic) << "no count of other traffic";
    // About one a millisecond of the run (a tenth of it at least, on a loaded host).
    EXPECT_GE(*f.other_traffic, f.ms / 10) << f.ms << " ms";
    EXPECT_LE(*f.other_traffic, cyclic_frames(s));
    EXPECT_LE(*f.other_traffic, transcript::counter(s.link("can0"), "rx"));
}

// Without -o the first frame of the other node is taken for the echo, as it
// always was: a mismatch report (the node's frames have length 8 and
// identifier 0x2A5) and status 1.
TEST_F(SharedBusTranscript, OtherTrafficWithoutTheOptionIsAMismatch)
{
    const Scenario &s = scenario("other-traffic-off");
    const auto reports = s.reports();
    ASSERT_FALSE(reports.empty());
    const std::regex mismatch(R"(can0: (data len mismatch: \d 8|id error: [0-9a-f]+ 2a5|data error))");
    EXPECT_TRUE(std::regex_match(reports.front(), mismatch)) << reports.front();
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 1"});
    EXPECT_GT(cyclic_frames(s), 0U);
    EXPECT_TRUE(s.summary().empty()) << "a summary without -s";
}

// -p can1: every frame also reached can1 intact, checked by echoprobe and by
// the third socket on can1 against the sequence; the summary says how many.
TEST_F(SharedBusTranscript, PeerReceivesEveryFrame)
{
    const Scenario &s = scenario("peer");
    EXPECT_TRUE(s.reports().empty()) << "a report, of can0's echo or can1's frame";
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    const SharedSummary f = read_summary(s, "can0", "can1");
    EXPECT_EQ(f.verified, 5000U);
    EXPECT_EQ(f.peer_received, 5000U);
    EXPECT_FALSE(f.peer_other_traffic) << "other traffic shown without -o";
    ASSERT_EQ(f.controllers.size(), 2U);
    EXPECT_EQ(f.controllers[0].rfind("can0: controller ERROR-ACTIVE", 0), 0U) << f.controllers[0];
    EXPECT_EQ(f.controllers[1].rfind("can1: controller ERROR-ACTIVE", 0), 0U) << f.controllers[1];
    transcript::expect_bus_carried(s, 5000);
}

// The other node on can1 itself: its frames reach can1's sockets from this
// host and can0's from the bus; with -o both are passed over and counted.
TEST_F(SharedBusTranscript, PeerPassesOverOtherTrafficWithTheOption)
{
    const Scenario &s = scenario("peer-other-traffic");
    EXPECT_TRUE(s.reports().empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    const SharedSummary f = read_summary(s, "can0", "can1");
    EXPECT_EQ(f.verified, 5000U);
    EXPECT_EQ(f.peer_received, 5000U);
    ASSERT_TRUE(f.other_traffic && f.peer_other_traffic);
    EXPECT_GT(*f.other_traffic, 0U);
    EXPECT_GT(*f.peer_other_traffic, 0U);
    EXPECT_LE(*f.other_traffic, cyclic_frames(s));
    EXPECT_LE(*f.peer_other_traffic, cyclic_frames(s));
}

// can1 down: the frame goes out and comes back on can0 (the emulated bus
// needs no acknowledgement), can1 receives nothing, and the deadline names
// can1; its controller line says why.
TEST_F(SharedBusTranscript, PeerDownEndsWithItsNoFrameReport)
{
    const Scenario &s = scenario("peer-down");
    const auto out = s.texts('O');
    ASSERT_GE(out.size(), 2U);
    EXPECT_EQ(out[1], "can1: no frame within 1 s");
    EXPECT_TRUE(s.texts('E').empty()) << "the peer's ENETDOWN is no failed read";
    const auto ended = s.first('X');
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, "exit 1");
    EXPECT_GE(ended->ms, 1000);
    const SharedSummary f = read_summary(s, "can0", "can1");
    EXPECT_EQ(f.sent, 1U);
    EXPECT_EQ(f.verified, 1U);
    EXPECT_EQ(f.peer_received, 0U);
    ASSERT_EQ(f.controllers.size(), 2U);
    EXPECT_EQ(f.controllers[1].rfind("can1: controller STOPPED", 0), 0U) << f.controllers[1];
    EXPECT_EQ(transcript::field(s.link("can1"), "up"), "0");
}

// -i 0.002 -n 500: 500 pauses of 2 ms make a second at least; the echo times
// leave them out (each would be 2000 us at least).
TEST_F(SharedBusTranscript, PacingSpacesTheFramesOutsideTheEchoTimes)
{
    const Scenario &s = scenario("paced");
    EXPECT_TRUE(s.reports().empty());
    const auto ended = s.first('X');
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, "exit 0");
    EXPECT_GE(ended->ms, 1000);
    const SharedSummary f = read_summary(s, "can0");
    EXPECT_EQ(f.verified, 500U);
    EXPECT_GE(f.ms, 1000U);
    ASSERT_TRUE(f.min_us && f.mean_us);
    EXPECT_LT(*f.min_us, 2000U);
    EXPECT_LT(*f.mean_us, 2000U);
}

// A peer that is no CAN interface fails its bind, named, and ends the bounded
// run at once.
TEST_F(SharedBusTranscript, PeerThatIsNoCanInterfaceFailsTheSetUp)
{
    const Scenario &s = scenario("peer-not-can");
    EXPECT_EQ(s.texts('O'), std::vector<std::string>{"device: can0"});
    EXPECT_EQ(s.texts('E'), std::vector<std::string>{"dummy0: bind: No such device"});
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 2"});
}

// Two vcans are two buses: the echo comes on vcan0, vcan1 never receives the
// frame, and the default deadline of the bounded run names it.
TEST_F(SharedBusTranscript, VcanPeerIsABusOfItsOwnAndReceivesNothing)
{
    const Scenario &s = scenario("vcan-peer");
    const auto out = s.texts('O');
    ASSERT_GE(out.size(), 2U);
    EXPECT_EQ(out[0], "device: vcan0");
    EXPECT_EQ(out[1], "vcan1: no frame within 1 s");
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 1"});
    const SharedSummary f = read_summary(s, "vcan0", "vcan1");
    EXPECT_EQ(f.verified, 1U);
    EXPECT_EQ(f.peer_received, 0U);
}

}  // namespace

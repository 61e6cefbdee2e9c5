// Checks what echoprobe did on a bus it shares with other nodes: the
// transcript of shared_bus_scenarios.sh, run by run-scenarios in
// controller-vm (two emulated SJA1000 controllers, can0 and can1, on one
// bus), and what the kernel tells a receiver about where a frame came from.

#include "support/case_name.h"
#include "transcript.h"

#include <map>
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

// The other node of the scenarios keeps its period: about 1000 frames in a
// second, none refused. Wide bounds: an emulated machine on a loaded host.
TEST_F(SharedBusTranscript, CyclicNodeSendsOneFrameAMillisecond)
{
    const auto counts = scenario("cyclic").texts('N');
    ASSERT_EQ(counts.size(), 1U);
    std::istringstream in(counts.front());
    unsigned long sent = 0;
    unsigned long refused = 0;
    in >> sent >> refused;
    EXPECT_GE(sent, 700U);
    EXPECT_LE(sent, 1100U);
    EXPECT_EQ(refused, 0U);
}

}  // namespace

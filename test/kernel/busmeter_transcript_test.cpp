// busmeter live, from the transcript of busmeter_scenarios.sh: the frames
// echoprobe sent are drawn again here as it drew them, and the bus time
// busmeter reported must be exactly theirs, each frame's bits from its bit
// stream built bit by bit.

// The C header that the guest's programs share casts as C does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include "echoprobe_frames.h"
#pragma GCC diagnostic pop
#include "support/bitstream_model.h"
#include "support/fd_bitstream_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#ifndef BUSMETER_TRANSCRIPT
#error "BUSMETER_TRANSCRIPT names the transcript file"
#endif

namespace {

struct scenario {
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::string status;
    std::string sender_status;
};

const std::map<std::string, scenario> &scenarios()
{
    static const std::map<std::string, scenario> all = [] {
        std::map<std::string, scenario> found;
        std::ifstream in(BUSMETER_TRANSCRIPT);
        std::string line;
        scenario *current = nullptr;
        while (std::getline(in, line)) {
            if (line.rfind("@@ begin ", 0) == 0)
                current = &found[line.substr(9)];
            else if (line.rfind("@@ end ", 0) == 0)
                current = nullptr;
            else if (current && line.size() >= 2 && line[1] == ' ') {
                const std::string text = line.substr(2);
                switch (line[0]) {
                case 'O': current->out.push_back(text); break;
                case 'E': current->err.push_back(text); break;
                case 'S': current->status = text; break;
                case 'X': current->sender_status = text; break;
                default: break;
                }
            }
        }
        return found;
    }();
    return all;
}

const scenario &get(const std::string &name)
{
    const auto found = scenarios().find(name);
    if (found == scenarios().end()) {
        ADD_FAILURE() << "no scenario " << name << " in " << BUSMETER_TRANSCRIPT;
        static const scenario none;
        return none;
    }
    return found->second;
}

// A number field of a JSON line as busmeter writes it.
double number(const std::string &json, const std::string &field)
{
    const std::regex pattern("\"" + field + "\":(-?[0-9.]+)");
    std::smatch match;
    if (!std::regex_search(json, match, pattern)) {
        ADD_FAILURE() << field << " not in " << json;
        return -1;
    }
    return std::strtod(match[1].str().c_str(), nullptr);
}

std::string summary_of(const scenario &s)
{
    for (const std::string &line : s.out)
        if (line.rfind("{\"record\":\"summary\"", 0) == 0)
            return line;
    ADD_FAILURE() << "no summary";
    return "";
}

double classic_seconds(int frames, double bps)
{
    srand(1); // rand's sequence unseeded, as echoprobe draws it
    double seconds = 0;
    for (int i = 0; i < frames; ++i) {
        struct can_frame f = {};
        echoprobe_draw_frame(&f);
        seconds += bitstream_model::measure(f).bits / bps;
    }
    return seconds;
}

double fd_seconds(int frames, double nominal, double data)
{
    srand(1);
    double seconds = 0;
    for (int i = 0; i < frames; ++i) {
        struct canfd_frame f = {};
        echoprobe_draw_fd_frame(&f);
        const auto m = fd_bitstream_model::measure(f);
        seconds += (m.bits - m.data_rate_bits) / nominal + m.data_rate_bits / data;
    }
    return seconds;
}

// Every frame the sender sent, counted in the rows and in the summary; the
// run ended by a signal, its last interval cut short where it ended.
void expect_whole_run(const scenario &s, int frames, double seconds)
{
    EXPECT_EQ(s.sender_status, "0");
    EXPECT_EQ(s.status, "0");
    EXPECT_TRUE(s.err.empty()) << s.err.front();
    const std::string summary = summary_of(s);
    EXPECT_EQ(number(summary, "frames"), frames) << summary;
    EXPECT_NEAR(number(summary, "bus_seconds"), seconds, 1e-8) << summary;
    const double intervals = number(summary, "intervals");
    EXPECT_GT(number(summary, "seconds"), intervals - 1);
    EXPECT_LE(number(summary, "seconds"), intervals);
    int rows = 0;
    double frames_in_rows = 0;
    for (const std::string &line : s.out)
        if (line.rfind("{\"record\":\"interval\"", 0) == 0) {
            ++rows;
            frames_in_rows += number(line, "frames");
        }
    EXPECT_EQ(rows, intervals);
    EXPECT_EQ(frames_in_rows, frames);
    EXPECT_NE(s.out.back().find("\"behind_frames\":0}"), std::string::npos) << s.out.back();
}

} // namespace

// Every frame echoprobe sent on the vcan, other sockets' frames through the
// kernel's local loopback, each at 500 kbit/s.
TEST(BusmeterLive, VcanClassicFramesAtTheRateGiven)
{
    expect_whole_run(get("vcan-classic"), 2000, classic_seconds(2000, 500000));
}

// CAN FD frames, those with BRS with their data phase at 2 Mbit/s.
TEST(BusmeterLive, VcanFdFramesAtTwoRates)
{
    expect_whole_run(get("vcan-fd"), 2000, fd_seconds(2000, 500000, 2000000));
}

// -w 3 ends a run on a quiet bus after three whole intervals.
TEST(BusmeterLive, AWindowEndsTheRunAfterItsIntervals)
{
    const scenario &s = get("window");
    EXPECT_EQ(s.status, "0");
    EXPECT_TRUE(s.err.empty());
    const std::string summary = summary_of(s);
    EXPECT_EQ(number(summary, "intervals"), 3) << summary;
    EXPECT_EQ(number(summary, "seconds"), 3) << summary;
    EXPECT_EQ(number(summary, "frames"), 0) << summary;
}

// Frames the kernel dropped while busmeter was kept from reading are said,
// and with those counted every frame echoprobe sent is there.
TEST(BusmeterLive, FramesTheKernelDroppedAreSaid)
{
    const scenario &s = get("dropped");
    EXPECT_EQ(s.sender_status, "0");
    EXPECT_EQ(s.status, "1");
    ASSERT_EQ(s.err.size(), 1u);
    std::smatch said;
    ASSERT_TRUE(std::regex_match(s.err[0], said,
                                 std::regex("busmeter: vcan0: ([0-9]+) frames dropped by the "
                                            "kernel, its receive queue full: the figures miss "
                                            "them")))
        << s.err[0];
    const double dropped = std::strtod(said[1].str().c_str(), nullptr);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(number(summary_of(s), "frames") + dropped, 40000);
}

TEST(BusmeterLive, NoRateAndNoInterfaceAreUsageErrors)
{
    const scenario &vcan = get("vcan-no-rate");
    EXPECT_EQ(vcan.status, "2");
    ASSERT_EQ(vcan.err.size(), 1u);
    EXPECT_EQ(vcan.err[0], "busmeter: vcan0: no bit rate read (a vcan link, no CAN controller "
                           "with a bit rate): give -b BPS");
    const scenario &none = get("no-interface");
    EXPECT_EQ(none.status, "2");
    ASSERT_EQ(none.err.size(), 1u);
    EXPECT_EQ(none.err[0], "busmeter: nosuch0: SIOCGIFINDEX: No such device");
}

// On the controller the rate comes over rtnetlink; can1 receives what can0
// sent across the emulated bus.
TEST(BusmeterLive, ControllerRatesReadOverRtnetlink)
{
    expect_whole_run(get("controller"), 300, classic_seconds(300, 500000));
}

// SIGINT ends the run about 3 s after the shell started it: its rows (at
// least three; a loaded machine may sleep longer), then the summary of as
// many intervals, and status 0.
TEST(BusmeterLive, ASignalEndsTheRunWithItsFigures)
{
    const scenario &s = get("signal");
    EXPECT_EQ(s.status, "0");
    EXPECT_TRUE(s.err.empty());
    int rows = 0;
    for (const std::string &line : s.out)
        if (line.find(" can1 ") != std::string::npos && line.find("can1:") == std::string::npos)
            ++rows;
    EXPECT_GE(rows, 3) << "rows of can1";
    const std::string summary = "can1: 0 frames in " + std::to_string(rows) + " intervals of 1 s";
    bool found = false;
    for (const std::string &line : s.out)
        found = found || line.rfind(summary, 0) == 0;
    EXPECT_TRUE(found) << summary;
}

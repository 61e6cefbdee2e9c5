// busmeter's capture readers on captures that tcpdump took in the test
// machine (capture_scenarios.sh) while echoprobe sent on vcan0 and vcan1:
// every frame read must be the one echoprobe sent, drawn again here as it
// drew them and put in the compact form, in order, with its interface named
// as the readers name them, and the timestamps at the capture's resolution;
// and busmeter the program must print for each capture what it prints for
// those frames in compact form, in every form.

// The C header that the guest's programs share casts as C does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include "echoprobe_frames.h"
#pragma GCC diagnostic pop
#include "echoprobe/lib.h"
#include "support/source_reading.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#ifndef BUSMETER_PROGRAM
#error "BUSMETER_PROGRAM is the path of the program built, given by the build"
#endif
#ifndef CAPTURE_TRANSCRIPT
#error "CAPTURE_TRANSCRIPT names the transcript file"
#endif

namespace {

struct scenario {
    std::string capture; // base64
    std::vector<std::string> tcpdump;
    std::string status;
    std::vector<std::string> senders;
};

const std::map<std::string, scenario> &scenarios()
{
    static const std::map<std::string, scenario> all = [] {
        std::map<std::string, scenario> found;
        std::ifstream in(CAPTURE_TRANSCRIPT);
        EXPECT_TRUE(in.good()) << CAPTURE_TRANSCRIPT;
        scenario *current = nullptr;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("@@ begin ", 0) == 0)
                current = &found[line.substr(9)];
            else if (line.rfind("@@ end", 0) == 0)
                current = nullptr;
            else if (current && line.size() >= 2 && line[1] == ' ') {
                const std::string text = line.substr(2);
                switch (line[0]) {
                case 'B':
                    current->capture += text;
                    break;
                case 'T':
                    current->tcpdump.push_back(text);
                    break;
                case 'S':
                    current->status = text;
                    break;
                case 'X':
                    current->senders.push_back(text);
                    break;
                default:
                    break;
                }
            }
        }
        return found;
    }();
    return all;
}

std::string base64_decode(const std::string &text)
{
    std::string out;
    unsigned bits = 0;
    int held = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        if (value < 0)
            continue; // padding
        bits = bits << 6 | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

// echoprobe's first count frames, as compact lines of the interface.
std::vector<seen_frame> sent(int count, bool fd, const std::string &name)
{
    srand(1); // rand's sequence unseeded, as echoprobe draws it
    std::vector<seen_frame> out;
    for (int i = 0; i < count; ++i) {
        struct canfd_frame f = {};
        if (fd)
            echoprobe_draw_fd_frame(&f);
        else
            echoprobe_draw_frame(reinterpret_cast<struct can_frame *>(&f));
        char text[CANTEXT_COMPACT_FD_SIZE];
        sprint_canframe(text, &f, 0, fd ? CANFD_MAX_DLEN : CAN_MAX_DLEN);
        out.push_back(compact_frame("(0.0) " + name + " " + text));
    }
    return out;
}

// The frames of one interface, in order, against those sent; the times
// rising within the run.
void expect_sent(const log_read &got, const std::string &name, const std::vector<seen_frame> &want)
{
    std::vector<seen_frame> frames;
    for (const seen_frame &f : got.frames)
        if (f.name == name)
            frames.push_back(f);
    ASSERT_EQ(frames.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        seen_frame expected = want[i];
        expected.time_ns = frames[i].time_ns;
        EXPECT_TRUE(same_frame(frames[i], expected)) << name << " frame " << i;
        if (i > 0) {
            EXPECT_GE(frames[i].time_ns, frames[i - 1].time_ns) << name << " frame " << i;
        }
    }
    EXPECT_GT(frames.front().time_ns, std::int64_t{1} << 40) << "a time of the machine's clock";
    EXPECT_LT(frames.back().time_ns - frames.front().time_ns, 600 * busmeter::NS_PER_S);
}

log_read read_capture(const char *name)
{
    const auto found = scenarios().find(name);
    if (found == scenarios().end()) {
        ADD_FAILURE() << "no scenario " << name;
        return {};
    }
    const scenario &s = found->second;
    EXPECT_EQ(s.status, "0") << name;
    for (const std::string &sender : s.senders)
        EXPECT_EQ(sender, "0") << name;
    log_read got = read_log(base64_decode(s.capture), "capture.pcap");
    EXPECT_TRUE(got.opened) << got.reason;
    EXPECT_EQ(got.format, busmeter::log_format::pcap);
    EXPECT_EQ(got.last, busmeter::source_step::end) << got.reason;
    EXPECT_TRUE(got.bad.empty()) << (got.bad.empty() ? "" : got.bad.front());
    EXPECT_EQ(got.skips.total, 0u);
    return got;
}

TEST(CaptureOfTcpdump, SocketCanLinkTypeGivesEveryClassicFrame)
{
    const log_read got = read_capture("socketcan");
    EXPECT_EQ(got.frames.size(), 300u);
    expect_sent(got, "capture.0", sent(300, false, "capture.0"));
}

// tcpdump (libpcap 1.10.3) captures on a CAN interface write every CAN FD
// frame's flags byte as 0, off the CAN_SOCKETCAN format: the frames' BRS is
// lost there (the cooked capture below keeps it). The reader reads the byte
// as the format has it, and counts the CAN FD frames without CANFD_FDF,
// which Linux sets in every one.
TEST(CaptureOfTcpdump, NanosecondCaptureGivesEveryCanFdFrameAndItsNanoseconds)
{
    const log_read got = read_capture("socketcan-fd-nano");
    std::vector<seen_frame> want = sent(300, true, "capture.0");
    for (seen_frame &f : want)
        f.frame.flags = 0;
    expect_sent(got, "capture.0", want);
    EXPECT_EQ(shared_reader().as.pcap.fd_without_fdf, 300u);
    std::size_t beyond_microseconds = 0;
    for (const seen_frame &f : got.frames)
        beyond_microseconds += f.time_ns % 1000 != 0;
    EXPECT_GT(beyond_microseconds, 0u) << "no timestamp finer than a microsecond";
}

TEST(CaptureOfTcpdump, LinuxCookedCaptureOfAnyInterface)
{
    const log_read got = read_capture("any-sll");
    expect_sent(got, "capture.0", sent(200, false, "capture.0"));
}

// vcan0 and vcan1 at once: each named by its interface index (the job
// prints them; the first vcan made after lo is 2).
TEST(CaptureOfTcpdump, LinuxCookedV2CaptureNamesEachInterfaceByItsIndex)
{
    const log_read got = read_capture("any-sll2");
    EXPECT_EQ(got.frames.size(), 400u);
    expect_sent(got, "capture.2", sent(200, false, "capture.2"));
    expect_sent(got, "capture.3", sent(200, true, "capture.3"));
    EXPECT_EQ(shared_reader().as.pcap.fd_without_fdf, 0u);
}

// The capture's frames as echoprobe sent them (in the capture's order,
// the count-th of an interface its count-th frame sent there), with the
// capture's times: the same frames in compact form.
std::string compact_log(const log_read &got, const std::map<std::string, std::vector<seen_frame>> &sent_by_name)
{
    std::map<std::string, std::size_t> next;
    std::string log;
    for (const seen_frame &f : got.frames) {
        const std::vector<seen_frame> &sent_here = sent_by_name.at(f.name);
        const std::size_t i = next[f.name]++;
        EXPECT_LT(i, sent_here.size()) << f.name;
        if (i >= sent_here.size())
            break;
        struct canfd_frame frame = sent_here[i].frame;
        char text[CANTEXT_COMPACT_FD_SIZE];
        sprint_canframe(text, &frame, 0, sent_here[i].mtu == CANFD_MTU ? CANFD_MAX_DLEN : CAN_MAX_DLEN);
        char line[300];
        (void)std::snprintf(line, sizeof line, "(%lld.%09lld) %s %s\n",
                            static_cast<long long>(f.time_ns / busmeter::NS_PER_S),
                            static_cast<long long>(f.time_ns % busmeter::NS_PER_S), f.name.c_str(),
                            text);
        log += line;
    }
    return log;
}

std::string program_output(const std::string &arguments, int *status)
{
    const std::string out = testing::TempDir() + "capture_out_" + std::to_string(getpid());
    const std::string command = std::string("'") + BUSMETER_PROGRAM + "' " + arguments + " >'" +
                                out + "' 2>/dev/null </dev/null";
    const int raw = std::system(command.c_str()); // NOLINT(cert-env33-c): the program under test
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void expect_measured_as_compact(const char *scenario,
                                const std::map<std::string, std::vector<seen_frame>> &sent_by_name)
{
    const log_read got = read_capture(scenario);
    const std::string capture = testing::TempDir() + "capture.pcap";
    const std::string compact = testing::TempDir() + "capture_" + std::to_string(getpid()) + ".log";
    {
        std::ofstream(capture, std::ios::binary) << base64_decode(scenarios().at(scenario).capture);
        std::ofstream(compact, std::ios::binary) << compact_log(got, sent_by_name);
    }
    for (const char *form : {"", "--csv", "--json"}) {
        const std::string options = std::string("-b 500k -d 2M -i 0.01 ") + form + " ";
        int want_status = 0;
        int got_status = 0;
        std::string compact_run = options;
        compact_run += "'" + compact + "'";
        std::string capture_run = options;
        capture_run += "'" + capture + "'";
        const std::string want = program_output(compact_run, &want_status);
        const std::string measured = program_output(capture_run, &got_status);
        EXPECT_EQ(want_status, 0) << scenario;
        EXPECT_EQ(got_status, 0) << scenario;
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(measured, want) << scenario << " " << form;
    }
}

TEST(CaptureOfTcpdump, BusmeterMeasuresEachCaptureAsItsFramesInCompactForm)
{
    expect_measured_as_compact("socketcan", {{"capture.0", sent(300, false, "capture.0")}});
    // As captured: CAN FD frames without their flags (see above).
    std::vector<seen_frame> fd = sent(300, true, "capture.0");
    for (seen_frame &f : fd)
        f.frame.flags = 0;
    expect_measured_as_compact("socketcan-fd-nano", {{"capture.0", fd}});
    expect_measured_as_compact("any-sll", {{"capture.0", sent(200, false, "capture.0")}});
    expect_measured_as_compact("any-sll2", {{"capture.2", sent(200, false, "capture.2")},
                                            {"capture.3", sent(200, true, "capture.3")}});
}

} // namespace

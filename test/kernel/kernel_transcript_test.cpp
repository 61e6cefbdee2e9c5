// Checks what echoprobe did against the real kernel, from the transcript that
// run-scenarios brings back from the test machine (lines of kernel_helper,
// framed per scenario by scenarios.sh).

#include "support/case_name.h"

#include <gtest/gtest.h>
#include <linux/can.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef KERNEL_TRANSCRIPT
#error "KERNEL_TRANSCRIPT names the transcript file"
#endif

namespace {

struct Line {
    char tag;
    long ms;  // -1 for lines without a time (P, R, K)
    std::string text;
};

struct Status {
    unsigned long long tx, rx;
    long long rate;
    long ms;
};

struct Scenario {
    std::vector<Line> lines;

    std::vector<std::string> texts(char tag) const
    {
        std::vector<std::string> out;
        for (const Line &l : lines)
            if (l.tag == tag)
                out.push_back(l.text);
        return out;
    }
    std::optional<Line> first(char tag) const
    {
        for (const Line &l : lines)
            if (l.tag == tag)
                return l;
        return std::nullopt;
    }
    // The status lines of the interface, can0 unless named.
    std::vector<Status> status_lines(const std::string &name = "can0") const
    {
        const std::regex status(name + R"(: (\d+) (\d+) (-?\d+))");
        std::vector<Status> out;
        std::smatch m;
        for (const Line &l : lines)
            if (l.tag == 'O' && std::regex_match(l.text, m, status))
                out.push_back({std::stoull(m[1]), std::stoull(m[2]), std::stoll(m[3]), l.ms});
        return out;
    }
    // Standard output other than the device line and the status lines.
    std::vector<std::string> reports(const std::string &name = "can0") const
    {
        const std::regex status(name + R"(: \d+ \d+ -?\d+)");
        std::vector<std::string> out;
        for (const Line &l : lines)
            if (l.tag == 'O' && l.text != "device: " + name && !std::regex_match(l.text, status))
                out.push_back(l.text);
        return out;
    }
};

std::map<std::string, Scenario> load(const char *path)
{
    std::map<std::string, Scenario> scenarios;
    std::ifstream in(path);
    std::string raw;
    Scenario *current = nullptr;
    while (std::getline(in, raw)) {
        if (raw.rfind("@@ begin ", 0) == 0) {
            current = &scenarios[raw.substr(9)];
        } else if (raw.rfind("@@", 0) == 0) {
            if (raw.rfind("@@ end ", 0) == 0)
                current = nullptr;
        } else if (current && raw.size() >= 2 && raw[1] == ' ') {
            Line l{raw[0], -1, raw.substr(2)};
            if (l.tag != 'P' && l.tag != 'R' && l.tag != 'K') {
                std::size_t space = l.text.find(' ');
                l.ms = std::stol(l.text.substr(0, space));
                l.text = space == std::string::npos ? "" : l.text.substr(space + 1);
            }
            current->lines.push_back(l);
        }
    }
    return scenarios;
}

class KernelTranscript : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::FILE *f = std::fopen(KERNEL_TRANSCRIPT, "r")) {
            std::fclose(f);
            scenarios = new std::map<std::string, Scenario>(load(KERNEL_TRANSCRIPT));
        }
    }
    static void TearDownTestSuite()
    {
        delete scenarios;
        scenarios = nullptr;
    }
    void SetUp() override
    {
        if (!scenarios)
            GTEST_SKIP() << "no transcript at " KERNEL_TRANSCRIPT
                            " (the test machine could not be had; see kernel_boot)";
    }
    static const Scenario &scenario(const std::string &name)
    {
        static const Scenario none;
        auto it = scenarios->find(name);
        EXPECT_NE(it, scenarios->end()) << "scenario " << name << " missing from the transcript";
        return it == scenarios->end() ? none : it->second;
    }

    static std::map<std::string, Scenario> *scenarios;
};

std::map<std::string, Scenario> *KernelTranscript::scenarios = nullptr;

// The first status line about 2 s after the start, then one a second. Wide
// bounds: an emulated machine on a loaded host runs late.
void expect_status_rhythm(const std::vector<Status> &status, long run_ms)
{
    ASSERT_GE(status.size(), 2U);
    EXPECT_GE(status.front().ms, 1990);
    EXPECT_LE(status.front().ms, 3500);
    for (std::size_t i = 1; i < status.size(); ++i) {
        const long gap = status[i].ms - status[i - 1].ms;
        EXPECT_GE(gap, 300) << "status line " << i;
        EXPECT_LE(gap, 1800) << "status line " << i;
    }
    const double mean =
        double(status.back().ms - status.front().ms) / double(status.size() - 1);
    EXPECT_NEAR(mean, 1000.0, 250.0);
    EXPECT_GE(status.size(), std::size_t((run_ms - 2000) / 1000 - 1));
}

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
    expect_status_rhythm(status, run_ms);
    EXPECT_TRUE(s.texts('o').empty() && s.texts('e').empty()) << "unterminated output";
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"signal 15"}) << "ended before it was killed";
}

struct BusRecord {
    unsigned long long seen, dropped, bad;
    std::string first_bad;
};

std::optional<BusRecord> bus_record(const Scenario &s)
{
    const auto r = s.first('R');
    if (!r)
        return std::nullopt;
    BusRecord rec{};
    std::istringstream in(r->text);
    in >> rec.seen >> rec.dropped >> rec.bad;
    std::getline(in, rec.first_bad);
    return rec;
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
    const Scenario &s = scenario("echo");
    const auto out = s.texts('O');
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "device: can0");
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_TRUE(s.reports().empty()) << "a mismatch with nobody else on the bus";
    EXPECT_EQ(s.texts('F'), std::vector<std::string>{"2"}) << "send and receive socket";

    const auto status = s.status_lines();
    expect_status_rhythm(status, 6600);
    for (std::size_t i = 0; i < status.size(); ++i) {
        const Status &st = status[i];
        SCOPED_TRACE("status line " + std::to_string(i));
        EXPECT_TRUE(st.tx == st.rx || st.tx == st.rx + 1) << st.tx << " sent, " << st.rx;
        if (i > 0) {
            EXPECT_GT(st.rx, status[i - 1].rx) << "the exchange stood still";
        }
        // The program's elapsed time lies between the timer's schedule and the
        // moment the helper read the line; the rate must fit in between. The
        // timer counts from the loop's creation, before the sockets were set
        // up and the start time taken: allow the set-up 250 ms.
        const double earliest_ms = 2000.0 + 1000.0 * double(i) - 250.0;
        const double latest_ms = double(st.ms) + 2.0;
        EXPECT_LE(double(st.rate), double(st.rx) * 1000.0 / earliest_ms + 1.0);
        EXPECT_GE(double(st.rate), double(st.rx) * 1000.0 / latest_ms - 1.0);
    }
    ASSERT_FALSE(status.empty());
    EXPECT_GT(status.front().rx, 0U);

    const auto rec = bus_record(s);
    ASSERT_TRUE(rec) << "no record of the bus";
    EXPECT_EQ(rec->bad, 0U) << "first frame off the expected sequence:" << rec->first_bad;
    EXPECT_GE(rec->seen + rec->dropped, status.back().tx);
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"signal 15"});
}

class ForeignSender : public KernelTranscript, public testing::WithParamInterface<const char *> {};

// Another sender's frame is taken for the echo: the report, exactly as
// predicted from the frame it differs from, and exit status 1. In an FD run
// the data report shows both frames in the FD form, the flags digit without
// the kernel's own mark.
TEST_P(ForeignSender, MismatchEndsWithOne)
{
    const Scenario &s = scenario(std::string("intrude-") + GetParam());
    const auto predicted = s.texts('P');
    ASSERT_FALSE(predicted.empty());
    ASSERT_NE(predicted.front(), "(could not intrude)");
    EXPECT_EQ(s.reports(), predicted);
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 1"});
    const auto rec = bus_record(s);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->bad, 0U) << rec->first_bad;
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
    const auto rec = bus_record(s);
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

// Taken down, can0 leaves every raw socket bound to it an error (ENETDOWN)
// that the next read or write returns: the run ends with the failed call and
// status 2, not with a mismatch from a frame that was never read.
TEST_F(KernelTranscript, Can0GoingDownEndsTheRunWithTheFailedCall)
{
    const Scenario &s = scenario("down");
    const auto action = s.first('A');
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text, "0 ip link set dev can0 down");

    const auto status = s.status_lines();
    ASSERT_FALSE(status.empty());
    EXPECT_GT(status.front().rx, 0U);

    const auto err = s.texts('E');
    ASSERT_EQ(err.size(), 1U);
    EXPECT_TRUE(err[0] == "read: Network is down" || err[0] == "write: Network is down") << err[0];
    EXPECT_TRUE(s.reports().empty()) << "a mismatch reported for a frame never read";
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 2"});

    // The third socket on can0 got the same error.
    EXPECT_EQ(s.texts('B'), std::vector<std::string>{"Network is down"});
    const auto rec = bus_record(s);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->bad, 0U) << rec->first_bad;
}

}  // namespace

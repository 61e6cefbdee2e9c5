// The transcript that a test machine brings back, read for the checks: lines
// of kernel_helper (and of can_link), framed per scenario by the guest job
// between "@@ begin NAME" and "@@ end NAME"; and the checks that scenarios of
// more than one machine share. KERNEL_TRANSCRIPT names the file.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef KERNEL_TRANSCRIPT
#error "KERNEL_TRANSCRIPT names the transcript file"
#endif

namespace transcript {

struct Line {
    char tag;
    long ms;  // -1 for lines without a time (P, R, K, C, L)
    std::string text;
};

struct Status {
    unsigned long long tx, rx;
    long long rate;
    long ms;
};

struct BusRecord {
    unsigned long long seen, dropped, bad;
    std::string first_bad;
};

// A link's show line (can_link): its key=value fields.
using LinkFields = std::map<std::string, std::string>;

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
    // Standard output other than the device line, the status lines, the
    // controller lines and the closing summary.
    std::vector<std::string> reports(const std::string &name = "can0") const
    {
        const std::regex status(name + R"(: \d+ \d+ -?\d+)");
        std::vector<std::string> out;
        bool in_summary = false;
        for (const Line &l : lines) {
            if (l.tag != 'O')
                continue;
            in_summary = in_summary || l.text == "--- " + name + " echoprobe statistics ---";
            if (!in_summary && l.text != "device: " + name && !std::regex_match(l.text, status) &&
                l.text.rfind(name + ": controller ", 0) != 0)
                out.push_back(l.text);
        }
        return out;
    }
    // The controller lines, without the interface's name.
    std::vector<std::string> controller_lines(const std::string &name = "can0") const
    {
        std::vector<std::string> out;
        const std::string lead = name + ": controller ";
        for (const Line &l : lines)
            if (l.tag == 'O' && l.text.rfind(lead, 0) == 0)
                out.push_back(l.text.substr(lead.size()));
        return out;
    }
    // The closing summary's lines, from its head to the end of the output.
    std::vector<std::string> summary(const std::string &name = "can0") const
    {
        std::vector<std::string> out;
        for (const Line &l : lines)
            if (l.tag == 'O' && (!out.empty() || l.text == "--- " + name + " echoprobe statistics ---"))
                out.push_back(l.text);
        return out;
    }
    std::optional<BusRecord> bus_record() const
    {
        const auto r = first('R');
        if (!r)
            return std::nullopt;
        BusRecord rec{};
        std::istringstream in(r->text);
        in >> rec.seen >> rec.dropped >> rec.bad;
        std::getline(in, rec.first_bad);
        return rec;
    }
    // The interface's show lines (can_link) in this scenario, in order.
    std::vector<LinkFields> links(const std::string &iface) const
    {
        std::vector<LinkFields> out;
        for (const Line &l : lines) {
            if (l.tag != 'L' || l.text.rfind(iface + " ", 0) != 0)
                continue;
            LinkFields &fields = out.emplace_back();
            std::istringstream in(l.text.substr(iface.size() + 1));
            for (std::string field; in >> field;) {
                const std::size_t eq = field.find('=');
                if (eq != std::string::npos)
                    fields[field.substr(0, eq)] = field.substr(eq + 1);
            }
        }
        return out;
    }
    // The last of them: the link as the scenario left it.
    LinkFields link(const std::string &iface) const
    {
        const auto all = links(iface);
        EXPECT_FALSE(all.empty()) << "no show line of " << iface;
        return all.empty() ? LinkFields{} : all.back();
    }
};

// The figures of a closing summary (see echoprobe's man page).
struct SummaryFigures {
    unsigned long long sent, verified, ms, rate;
    bool have_times;
    unsigned long long min, mean, max, p99;
    std::string error_frames;  // its line, "" without -e
    std::string controller;    // the controller line, without the name
};

// Reads the summary the scenario ends on; fails the test when its lines do
// not have the documented form.
inline SummaryFigures summary_figures(const Scenario &s, const std::string &name = "can0")
{
    SummaryFigures f{};
    const auto lines = s.summary(name);
    EXPECT_GE(lines.size(), 4U) << "no whole summary";
    if (lines.size() < 4)
        return f;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[1], m, std::regex(R"((\d+) frames sent, (\d+) echoes verified, time (\d+) ms, rate (\d+) echoes/s)")))
        << lines[1];
    if (m.size() == 5) {
        f.sent = std::stoull(m[1]);
        f.verified = std::stoull(m[2]);
        f.ms = std::stoull(m[3]);
        f.rate = std::stoull(m[4]);
    }
    if (std::regex_match(lines[2], m, std::regex(R"(echo time min/avg/max/p99 = (\d+)/(\d+)/(\d+)/(\d+) us)"))) {
        f.have_times = true;
        f.min = std::stoull(m[1]);
        f.mean = std::stoull(m[2]);
        f.max = std::stoull(m[3]);
        f.p99 = std::stoull(m[4]);
    } else {
        EXPECT_EQ(lines[2], "echo time: no echoes");
    }
    if (lines.size() == 5)
        f.error_frames = lines[3];
    const std::string lead = name + ": controller ";
    EXPECT_EQ(lines.back().rfind(lead, 0), 0U) << lines.back();
    if (lines.back().rfind(lead, 0) == 0)
        f.controller = lines.back().substr(lead.size());
    return f;
}

// Echo times that hold together: all above 0, in their order, and a rate in
// line with the count and the time. The time is printed in whole
// milliseconds, cut down, so the run took from ms to ms + 1: on a short run
// (500 echoes in 46 ms) that alone moves the rate by 2 %.
inline void expect_consistent_figures(const SummaryFigures &f)
{
    ASSERT_TRUE(f.have_times);
    EXPECT_GT(f.min, 0U);
    EXPECT_LE(f.min, f.mean);
    EXPECT_LE(f.mean, f.p99);
    EXPECT_LE(f.p99, f.max);
    ASSERT_GT(f.ms, 0U);
    const double fastest = double(f.verified) * 1000.0 / double(f.ms);
    const double slowest = double(f.verified) * 1000.0 / double(f.ms + 1);
    EXPECT_GE(double(f.rate), slowest - 1.0);
    EXPECT_LE(double(f.rate), fastest);
}

// A field of a show line, "(none)" if the line lacks it.
inline std::string field(const LinkFields &link, const std::string &key)
{
    const auto it = link.find(key);
    return it == link.end() ? "(none)" : it->second;
}

// A counter of a show line; fails the test if the line does not have it.
inline unsigned long long counter(const LinkFields &link, const std::string &key)
{
    const auto it = link.find(key);
    EXPECT_NE(it, link.end()) << "no " << key << " in the show line";
    return it == link.end() ? 0 : std::stoull(it->second);
}

inline std::map<std::string, Scenario> load(const char *path)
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
            if (std::string("OEoeFABXISW").find(l.tag) != std::string::npos) {
                const std::size_t space = l.text.find(' ');
                l.ms = std::stol(l.text.substr(0, space));
                l.text = space == std::string::npos ? "" : l.text.substr(space + 1);
            }
            current->lines.push_back(l);
        }
    }
    return scenarios;
}

// Skips every test when the machine could not be had (no transcript).
class TranscriptTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!scenarios && std::ifstream(KERNEL_TRANSCRIPT))
            scenarios = std::make_unique<std::map<std::string, Scenario>>(load(KERNEL_TRANSCRIPT));
    }
    void SetUp() override
    {
        if (!scenarios)
            GTEST_SKIP() << "no transcript at " KERNEL_TRANSCRIPT
                            " (the test machine could not be had; see the boot test)";
    }
    static const Scenario &scenario(const std::string &name)
    {
        static const Scenario none;
        auto it = scenarios->find(name);
        EXPECT_NE(it, scenarios->end()) << "scenario " << name << " missing from the transcript";
        return it == scenarios->end() ? none : it->second;
    }

    static inline std::unique_ptr<std::map<std::string, Scenario>> scenarios;
};

// The first status line about 2 s after the start, then one a second. Wide
// bounds: an emulated machine on a loaded host runs late.
inline void expect_status_rhythm(const std::vector<Status> &status, long run_ms)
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

// Echoes flowing until the run is killed: the status lines in their rhythm,
// the counters in step, the rate in line with them, and every frame on the
// bus the expected one.
inline void expect_echoes_flow(const Scenario &s, long run_ms)
{
    const auto out = s.texts('O');
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "device: can0");
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_TRUE(s.reports().empty()) << "a mismatch with nobody else on the bus";
    EXPECT_EQ(s.texts('F'), std::vector<std::string>{"2"}) << "send and receive socket";

    const auto status = s.status_lines();
    expect_status_rhythm(status, run_ms);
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

    const auto rec = s.bus_record();
    ASSERT_TRUE(rec) << "no record of the bus";
    EXPECT_EQ(rec->bad, 0U) << "first frame off the expected sequence:" << rec->first_bad;
    EXPECT_GE(rec->seen + rec->dropped, status.back().tx);
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"signal 15"});
}

// The record of the bus after COUNT frames went out: every frame on it the
// expected one, and all COUNT of them seen there or dropped.
inline void expect_bus_carried(const Scenario &s, unsigned long long count)
{
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec) << "no record of the bus";
    EXPECT_EQ(rec->bad, 0U) << "first frame off the expected sequence:" << rec->first_bad;
    EXPECT_EQ(rec->seen + rec->dropped, count);
}

// A run of -n N on the interface named: the device line, status lines of
// that name only, the final status line with N sent and N verified, status
// 0, and every frame on the bus the expected one.
inline void expect_bounded_run(const Scenario &s, const std::string &name, unsigned long long count)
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
    expect_bus_carried(s, count);
}

// Another sender's frame taken for the echo: the report, exactly as predicted
// from the frame it differs from, and exit status 1.
inline void expect_foreign_frame_reported(const Scenario &s)
{
    const auto predicted = s.texts('P');
    ASSERT_FALSE(predicted.empty());
    ASSERT_NE(predicted.front(), "(could not intrude)");
    EXPECT_EQ(s.reports(), predicted);
    EXPECT_TRUE(s.texts('E').empty());
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 1"});
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->bad, 0U) << rec->first_bad;
}

// can0 taken down under a running exchange leaves every raw socket bound to
// it an error (ENETDOWN) that the next read or write returns: the run ends
// with the failed call and status 2, not with a mismatch from a frame that
// was never read.
inline void expect_run_ended_by_link_down(const Scenario &s)
{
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
    const auto rec = s.bus_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->bad, 0U) << rec->first_bad;
}

}  // namespace transcript

// What the rig's transcript checks share: a run's summary sections read
// interface by interface, and the bus load of a run recounted from the
// frames it sent, each drawn as echoprobe draws them and built bit by bit.
#pragma once

// The C header that the guest's programs share casts as C does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include "kernel/echoprobe_frames.h"
#pragma GCC diagnostic pop
#include "kernel/transcript.h"
#include "support/bitstream_model.h"
#include "support/fd_bitstream_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace rig {

// The summary sections of a run of several interfaces, by name, and its
// total's lines.
struct Sections {
    std::map<std::string, std::vector<std::string>> of;
    std::vector<std::string> total;
};

inline Sections sections(const transcript::Scenario &s)
{
    Sections found;
    const std::regex head(R"(--- (\S+) echoprobe statistics ---)");
    std::vector<std::string> *current = nullptr;
    std::smatch m;
    for (const std::string &line : s.texts('O')) {
        if (std::regex_match(line, m, head)) {
            current = &found.of[m[1]];
        } else if (line.rfind("--- echoprobe total of ", 0) == 0) {
            current = &found.total;
        }
        if (current != nullptr)
            current->push_back(line);
    }
    return found;
}

// The number that leads the section's line ending with tail; -1 without one.
inline long long count_ending(const std::vector<std::string> &lines, const std::string &tail)
{
    for (const std::string &line : lines)
        if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return std::stoll(line);
    return -1;
}

inline std::string line_starting(const std::vector<std::string> &lines, const std::string &lead)
{
    for (const std::string &line : lines)
        if (line.rfind(lead, 0) == 0)
            return line;
    return "";
}

// The seconds the first `frames` frames of the stream of seed 1 take on the
// bus at the bit rates, each built bit by bit.
inline double bus_seconds(unsigned long long frames, bool fd, double bitrate, double data_bitrate)
{
    srand(1);
    struct canfd_frame frame = {};
    double seconds = 0;
    for (unsigned long long n = 0; n < frames; ++n) {
        if (fd) {
            echoprobe_draw_fd_frame(&frame);
            const auto measured = fd_bitstream_model::measure(frame);
            seconds += (measured.bits - measured.data_rate_bits) / bitrate +
                       measured.data_rate_bits / data_bitrate;
        } else {
            struct can_frame classic = {};
            std::memcpy(&classic, &frame, sizeof classic);
            echoprobe_draw_frame(&classic);
            std::memcpy(&frame, &classic, sizeof classic);
            seconds += bitstream_model::measure(classic).bits / bitrate;
        }
    }
    return seconds;
}

// The section's load line against a recount of the frames it sent over the
// run's time as the section shows it (whole milliseconds, cut): the line
// names the rates, and above 100 % says so.
inline void expect_load_recounted(const std::vector<std::string> &section, bool fd)
{
    ASSERT_GE(section.size(), 4U);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(section[1], m, std::regex(R"((\d+) frames sent, \d+ echoes verified, time (\d+) ms, .*)")))
        << section[1];
    const unsigned long long sent = std::stoull(m[1]);
    const double ms = std::stod(m[2]);
    ASSERT_GT(ms, 0);
    const std::string load = line_starting(section, "bus load ");
    const std::regex form(fd ? R"(bus load (\d+\.\d) % at 500000 bit/s, data 2000000 bit/s( \(above 100 %: the link models no bit timing\))?)"
                             : R"(bus load (\d+\.\d) % at 500000 bit/s( \(above 100 %: the link models no bit timing\))?)");
    ASSERT_TRUE(std::regex_match(load, m, form)) << load;
    const double shown = std::stod(m[1]);
    EXPECT_EQ(m[2].matched, shown > 100.0) << load;
    const double seconds = bus_seconds(sent, fd, 500000, 2000000);
    EXPECT_LE(shown, seconds / (ms / 1000) * 100 + 0.05) << load;
    EXPECT_GE(shown, seconds / ((ms + 1) / 1000) * 100 - 0.05) << load;
}

// Two probes on one bus that both passed: each sent and verified count
// frames, saw frames of the other (the one that ended last every one the
// other sent, the other until it ended), and the total says both passed.
inline void expect_pair_passed(const transcript::Scenario &s, unsigned long long count)
{
    EXPECT_EQ(s.texts('X'), std::vector<std::string>{"exit 0"});
    EXPECT_TRUE(s.texts('E').empty());
    const Sections found = sections(s);
    long long seen_most = 0;
    for (const char *name : {"can0", "can1"}) {
        SCOPED_TRACE(name);
        const auto it = found.of.find(name);
        ASSERT_NE(it, found.of.end()) << "no summary of " << name;
        const auto &lines = it->second;
        ASSERT_GE(lines.size(), 2U);
        EXPECT_EQ(lines[1].rfind(std::to_string(count) + " frames sent, " + std::to_string(count) +
                                     " echoes verified, ",
                                 0),
                  0U)
            << lines[1];
        const long long others = count_ending(lines, " frames of the other interfaces tested");
        EXPECT_GT(others, 0);
        EXPECT_LE(others, static_cast<long long>(count));
        seen_most = std::max(seen_most, others);
    }
    EXPECT_EQ(seen_most, static_cast<long long>(count)) << "the last to end saw every frame of the other";
    EXPECT_EQ(found.total, (std::vector<std::string>{"--- echoprobe total of 2 interfaces ---",
                                                     "2 passed, 0 failed"}));
    // Each controller received what the other sent.
    const auto can0 = s.link("can0");
    const auto can1 = s.link("can1");
    EXPECT_EQ(transcript::counter(can0, "rx"), transcript::counter(can1, "tx"));
    EXPECT_EQ(transcript::counter(can1, "rx"), transcript::counter(can0, "tx"));
}

}  // namespace rig

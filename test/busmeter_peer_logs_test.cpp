// busmeter's readers of ASC and BLF logs against a real writer: python-can
// 4.1's ASCWriter and BLFWriter (Debian's python3-can) wrote the logs of
// test/support/python_can_logs.py, and beside them the same frames in the
// compact form. Each reader must give those frames, one for one: time,
// interface, kind, identifier, length, flags and data.

#include "support/case_name.h"
#include "support/source_reading.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#ifndef BUSMETER_PEER_LOGS
#error "BUSMETER_PEER_LOGS is the folder of the logs python-can wrote, given by the build"
#endif

namespace {

struct peer_case {
    const char *what;
    const char *file;
    busmeter::log_format format;
};

void PrintTo(const peer_case &c, std::ostream *os)
{
    *os << c.what;
}

const peer_case peer_cases[] = {
    {"ASCWriter", "peer.asc", busmeter::log_format::asc},
    {"BLFWriter, zlib", "peer.blf", busmeter::log_format::blf},
    {"BLFWriter, stored", "peer-stored.blf", busmeter::log_format::blf},
    {"BLFWriter, objects across containers", "peer-split.blf", busmeter::log_format::blf},
};

std::vector<seen_frame> reference_frames()
{
    std::istringstream lines(file_bytes(std::string(BUSMETER_PEER_LOGS) + "/peer.log"));
    std::vector<seen_frame> frames;
    for (std::string line; std::getline(lines, line);)
        frames.push_back(compact_frame(line));
    return frames;
}

class PeerLog : public testing::TestWithParam<peer_case> {};

TEST_P(PeerLog, GivesTheFramesWritten)
{
    const peer_case &c = GetParam();
    const std::vector<seen_frame> want = reference_frames();
    ASSERT_EQ(want.size(), 64u);
    const log_read got = read_log(file_bytes(std::string(BUSMETER_PEER_LOGS) + "/" + c.file));
    ASSERT_TRUE(got.opened) << got.reason;
    EXPECT_EQ(got.format, c.format);
    EXPECT_EQ(got.last, busmeter::source_step::end) << got.reason;
    EXPECT_TRUE(got.bad.empty()) << got.bad.front();
    ASSERT_EQ(got.frames.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(same_frame(got.frames[i], want[i])) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerLog, testing::ValuesIn(peer_cases), CaseName());

// What ASCWriter writes around the frames is passed over and counted.
TEST(PeerLogAsc, CountsItsHeaderAndEvents)
{
    const log_read got = read_log(file_bytes(std::string(BUSMETER_PEER_LOGS) + "/peer.asc"));
    EXPECT_EQ(skipped(got.skips, "header"), 3u);        // date, base, internal events
    EXPECT_EQ(skipped(got.skips, "trigger block"), 2u); // its begin and end
    EXPECT_EQ(skipped(got.skips, "event Start"), 1u);   // of measurement
    EXPECT_EQ(got.skips.total, 6u);
}

} // namespace

// busmeter's reader of Vector ASC logs, on logs written here as Vector's
// tools write them: both bases, both timestamp modes, English and German
// dates, CAN FD lines with and without a symbolic name, classic frames on CAN
// FD lines, events passed over and counted, and the lines that are bad. The
// dates' epoch seconds were worked out apart (Python's datetime, in UTC).

#include "support/source_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace busmeter;

namespace {

// Frame times are whole nanoseconds, so a value in milliseconds is multiplied by this:
// 1799072079123 * MS keeps the .123 of the log's date.
constexpr std::int64_t MS = 1000000;

// The size is asserted before the loop, since got.frames[i] would run past the end if frames were
// missing. An ASSERT that fails leaves only this helper; the calling test goes on.
void expect_frames(const log_read &got, const std::vector<seen_frame> &want)
{
    ASSERT_TRUE(got.opened) << got.reason;
    EXPECT_EQ(got.format, log_format::asc);
    ASSERT_EQ(got.frames.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(same_frame(got.frames[i], want[i])) << "frame " << i;
}

TEST(AscReader, ReadsDecimalBaseAndRelativeTimestamps)
{
    // With relative timestamps each line counts from the line before it, events included: 0 + 1 ms
    // + 1 ms + 0.5 ms (Statistic) + 0.5 ms puts the CAN FD frame at 3 ms. In base dec 291 is
    // 0x123, 801 is 0x321 and 222 173 190 239 is DEADBEEF; the x of 32767x marks an extended
    // identifier. One line ends in \r\n, which must not disturb its length 8.
    const std::string log = "date Mon Jan 04 02:14:39.123 pm 2027\n"
                            "base dec  timestamps relative\n"
                            "no internal events logged\n"
                            "// version 13.0.0\n"
                            "Begin Triggerblock Mon Jan 04 02:14:39.123 pm 2027\n"
                            "   0.000000 Start of measurement\n"
                            "   0.001000 1  291             Rx   d 4 222 173 190 239  Length = 0 "
                            "BitCount = 0 ID = 291\n"
                            "   0.001000 2  32767x          Tx   r 8\r\n"
                            "   0.000500 1  Statistic: D 1 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
                            "   0.000500 CANFD   2 Rx  801   EngineData   1 0 9 12  0 1 2 3 4 5 6 "
                            "7 8 9 10 11   1000  130  3000 0 0 0 0 0\n"
                            "End TriggerBlock\n";
    // 02:14:39.123 pm is 14:14:39.123, so a reader that missed the pm would be 12 hours early.
    const std::int64_t start = 1799072079123 * MS;
    std::vector<seen_frame> want = {compact_frame("(0.0) can1 123#DEADBEEF"),
                                    compact_frame("(0.0) can2 00007FFF#R8"),
                                    compact_frame("(0.0) can2 321##1000102030405060708090A0B")};
    // The (0.0) of the compact lines is only a placeholder; the times expected are the start plus
    // the running sum of the relative stamps.
    want[0].time_ns = start + 1 * MS;
    want[1].time_ns = start + 2 * MS;
    want[2].time_ns = start + 3 * MS;
    const log_read got = read_log(log);
    EXPECT_EQ(got.last, source_step::end);
    // The message is evaluated only when the expectation fails, that is when bad holds an entry,
    // so front() is not called on an empty vector.
    EXPECT_TRUE(got.bad.empty()) << got.bad.front();
    expect_frames(got, want);
    // The three are the date, the base and the "no internal events logged" lines. Begin and End
    // make the two trigger block lines, though the log spells the word in two ways.
    EXPECT_EQ(skipped(got.skips, "header"), 3u);
    EXPECT_EQ(skipped(got.skips, "comment"), 1u);
    EXPECT_EQ(skipped(got.skips, "trigger block"), 2u);
    // An event is counted under its first word, without what follows: "Start of measurement" as
    // Start, and "Statistic:" as Statistic, behind a channel and without its colon.
    EXPECT_EQ(skipped(got.skips, "event Start"), 1u);
    EXPECT_EQ(skipped(got.skips, "event Statistic"), 1u);
}

TEST(AscReader, TellsClassicFramesOnCanFdLinesAndPassesOverWhatIsNoFrame)
{
    const std::string log = "date Mo M\xC3\xA4r 15 09:00:00.000 2021\n"
                            "base hex  timestamps absolute\n"
                            "   1.000000 1  7FF             Rx   d f 01 02 03 04 05 06 07 08\n"
                            "   1.250000 CANFD   1 Rx  123   0 0 4  4 11 22 33 44  0 0 0 0 0 0 0 0\n"
                            "   1.500000 CANFD   1 Rx  124   0 0 3  0  0 0 10 0 0 0 0 0\n"
                            "   1.750000 CANFD   3 Tx  ErrorFrame  0 0 0 0\n"
                            "   2.000000 2  ErrorFrame ECC: 10100010\n"
                            "   2.250000 1  125             TxRq d 1 00\n"
                            "   2.500000 J1939TP FEEBp 6 0 0 - Rx d 23 01 02\n"
                            "   2.600000 1  Status:chip status error active\n"
                            "   3.000000 1  126  Rx d 2 01";
    const std::int64_t start = std::int64_t{1615798800} * NS_PER_S;
    std::vector<seen_frame> want = {compact_frame("(0.0) can1 7FF#0102030405060708"),
                                    compact_frame("(0.0) can1 123#11223344"),
                                    compact_frame("(0.0) can1 124#R3"),
                                    compact_frame("(0.0) can3 20000000#0000000000000000"),
                                    compact_frame("(0.0) can2 20000000#0000000000000000")};
    // Absolute timestamps count from the start and not from the line before, so each is its line's
    // own stamp in milliseconds, and lines passed over do not matter.
    const std::int64_t at[] = {1000, 1250, 1500, 1750, 2000};
    for (std::size_t i = 0; i < want.size(); ++i)
        want[i].time_ns = start + at[i] * MS;
    const log_read got = read_log(log);
    expect_frames(got, want);
    // Length code f (15) on a classic frame means 8 data bytes. The code itself is kept in the
    // byte that struct can_frame uses for len8_dlc, which in canfd_frame is __res1.
    EXPECT_EQ(got.frames[0].frame.__res1, 15) << "length code 15 kept";
    EXPECT_EQ(skipped(got.skips, "transmit request"), 1u);
    EXPECT_EQ(skipped(got.skips, "event J1939TP"), 1u);
    EXPECT_EQ(skipped(got.skips, "event Status"), 1u);
    const std::vector<std::string> bad = {
        "11: fewer data bytes than the length code says, or one that cannot be read"};
    EXPECT_EQ(got.bad, bad);
    EXPECT_EQ(got.last, source_step::end);
}

TEST(AscReader, ReportsEachBadLineByItsNumberAndReadsOn)
{
    struct bad_line {
        std::string line;
        const char *reason;
    };
    // Many cases stand just past a limit: 800 is above the 11-bit 7FF, 20000000x above the 29-bit
    // 1FFFFFFF, and 10 in hex is 16, above the largest length code 15. Code 9 on a classic frame
    // still asks for 8 bytes, and 7 are given; on CAN FD it means 12, so a length of 11
    // contradicts it. 99999999999 s does not fit in 64 bits of nanoseconds.
    const bad_line cases[] = {
        {"1.0 1 800 Rx d 1 00", "an identifier that cannot be read"},
        {"1.0 1 20000000x Rx d 1 00", "an identifier that cannot be read"},
        {"1.0 1 123 Rx d 9 00 01 02 03 04 05 06",
         "fewer data bytes than the length code says, or one that cannot be read"},
        {"1.0 1 123 Rx d 2 0G 00",
         "fewer data bytes than the length code says, or one that cannot be read"},
        {"1.0 1 123 Rx d 2 100 00",
         "fewer data bytes than the length code says, or one that cannot be read"},
        {"1.0 1 123 Rx d 10 00", "a length code that cannot be read"},
        {"1.0 1 123 Rx q 2", "a frame of a kind other than d or r"},
        {"1.0 1 123 Rx", "a frame without its kind (d or r)"},
        {"1.0 CANFD 1 Rx 123 1 0 9 11 00", "a data length that is not the length code's"},
        {"1.0 CANFD 1 Rx 123 1 0 9 12 00",
         "fewer data bytes than the length says, or one that cannot be read"},
        {"1.0 CANFD 1 Rx 123 2 0 9 12", "a CAN FD frame whose BRS, ESI, length code or length cannot be read"},
        {"1.0 CANFD x Rx 123", "a CAN FD line without its channel"},
        {"1.0 CANFD 1 Sx 123", "a CAN FD line without Rx or Tx"},
        {"1.x 1 123 Rx d 0", "a timestamp that cannot be read"},
        {"99999999999.0 1 123 Rx d 0", "a timestamp that cannot be read"},
        {"1.0 1 123 Rx d 1 \x01", "control bytes in the line"},
        {"1.0 1 123 Rx d 1 " + std::string(5000, '0'), "a line longer than 4096 bytes"},
        {"base oct", "a base other than hex or dec"},
        {"date Mon Foo 04 02:14:39 2027", "a date that cannot be read"},
    };
    std::string log = "base hex  timestamps absolute\n";
    std::vector<std::string> want;
    std::size_t number = 1;
    for (const bad_line &c : cases) {
        log += c.line + "\n2.0 1 7FF Rx d 0\n";
        want.push_back(std::to_string(number + 1) + ": " + c.reason);
        number += 2;
    }
    const log_read got = read_log(log);
    EXPECT_EQ(got.bad, want);
    // The good frames behind "base oct" and the bad date count too. 7FF reads only in hex, so the
    // refused base must leave the earlier one in force.
    EXPECT_EQ(got.frames.size(), std::size(cases));
    EXPECT_EQ(got.last, source_step::end);
}

// A log whose input fails: the frames so far, then where it stopped.
TEST(AscReader, StopsWhereTheInputFails)
{
    // The input and the offset at which it begins to fail; bytes.pos moves on with each read.
    struct failing {
        memory_bytes bytes;
        std::size_t fail_at;
    };
    // Beyond the bytes read to tell the format.
    const std::string log = "base hex  timestamps absolute\n" + std::string(300, '/') +
                            "\n1.0 1 123 Rx d 0\n2.0 1 124 Rx d 0\n";
    // The last line is 17 bytes long, so failing 10 bytes before the end leaves only "2.0 1 1" of
    // it, a line without its end.
    failing source{{reinterpret_cast<const unsigned char *>(log.data()), log.size(), 0},
                   log.size() - 10};
    // The bytes ahead of the fault are handed out first, cut to the caller's capacity; only a call
    // made once pos has reached fail_at returns -1.
    auto read = [](void *context, unsigned char *buf, std::size_t capacity) -> long {
        auto *f = static_cast<failing *>(context);
        if (f->bytes.pos >= f->fail_at)
            return -1;
        const std::size_t n = std::min(capacity, f->fail_at - f->bytes.pos);
        std::memcpy(buf, f->bytes.data + f->bytes.pos, n);
        f->bytes.pos += n;
        return static_cast<long>(n);
    };
    // This text has to come back unchanged as the reason of the reader's fault.
    auto error = [](void *) -> const char * { return "corrupt gzip data"; };
    log_reader &reader = shared_reader();
    source_fault why{};
    ASSERT_TRUE(open_log_reader(&reader, byte_source{read, error, &source}, "x.asc", &why));
    log_record record{};
    EXPECT_EQ(next_log_record(&reader, &record), source_step::frame);
    // The cut fourth line must be neither taken for a frame nor reported as a bad line: the
    // input's failure comes first.
    EXPECT_EQ(next_log_record(&reader, &record), source_step::stopped);
    EXPECT_EQ(log_fault(reader).position, 4u);
    EXPECT_STREQ(log_fault(reader).reason, "corrupt gzip data");
    EXPECT_STREQ(log_fault(reader).unit, "line");
    close_log_reader(&reader);
}

} // namespace

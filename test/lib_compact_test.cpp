// Length codes and the compact text printer.

#include "echoprobe/lib.h"
#include "frame_builder.h"
#include "support/case_name.h"
#include "support/memory_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Length codes

TEST(LengthCodes, KnownAnswers)
{
    // The first element of each list below spells out Case so that the loop can deduce the list's
    // type; the bare pairs after it then convert to Case.
    struct Case {
        unsigned char in, out;
    };
    // Only the low four bits of the code count: 16 gives 0 like code 0, 17 gives 1, and 0xF9 is
    // read as 9 and gives 12.
    for (const Case c : {Case{0, 0}, {8, 8}, {9, 12}, {12, 24}, {15, 64}, {16, 0}, {17, 1},
                         {31, 64}, {0xF9, 12}})
        EXPECT_EQ(can_dlc2len(c.in), c.out) << "dlc " << int(c.in);
    // A length between two codes rounds up, so that the data fits: code 9 holds 12 bytes, so 13
    // needs code 10. Above 64 there is no larger code, and 65 and 255 stay at 15.
    for (const Case c : {Case{0, 0}, {8, 8}, {9, 9}, {12, 9}, {13, 10}, {24, 12}, {25, 13},
                         {33, 14}, {48, 14}, {49, 15}, {64, 15}, {65, 15}, {255, 15}})
        EXPECT_EQ(can_len2dlc(c.in), c.out) << "len " << int(c.in);
}

// The 16 lengths of the DLC field, as ISO 11898-1 gives them: written out
// here, since the tests below check the two tables only against each other.
TEST(LengthCodes, EveryCodeKnownAnswer)
{
    constexpr unsigned char lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (unsigned char code = 0; code < 16; ++code) {
        // The cast to int makes a failure print a number; an unsigned char would be streamed as a
        // character.
        EXPECT_EQ(can_dlc2len(code), lengths[code]) << "dlc " << int(code);
        EXPECT_EQ(can_len2dlc(lengths[code]), code) << "len " << int(lengths[code]);
    }
}

TEST(LengthCodes, Len2DlcIsTheSmallestCodeThatHoldsTheCount)
{
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int len = 0; len <= 255; ++len) {
        // Stands for lengths 65 to 255, for which the search below finds no code.
        unsigned char expected = 15;
        // Codes are tried in ascending order, so the first that is long enough is the smallest.
        // For length 13, code 9 gives 12 and is passed over, and code 10 gives 16 and is taken.
        for (unsigned char code = 0; code < 16; ++code)
            if (can_dlc2len(code) >= len) {
                expected = code;
                break;
            }
        EXPECT_EQ(can_len2dlc(static_cast<unsigned char>(len)), expected) << "len " << len;
    }
    for (unsigned char code = 0; code < 16; ++code)
        EXPECT_EQ(can_len2dlc(can_dlc2len(code)), code);
}

TEST(HexDigits, SixteenUpperCaseDigitsAndAZero)
{
    EXPECT_STREQ(hex_asc_upper, "0123456789ABCDEF");
    EXPECT_EQ(hex_asc_upper[16], '\0');
}

// ---------------------------------------------------------------------------
// Compact printer

// Prints into a buffer filled with a marker, and checks that nothing was
// stored after the terminating zero byte.
std::string print(const struct canfd_frame &cf, int sep, int maxdlen)
{
    // The longest text takes 204 bytes with its zero, so at least 76 marker bytes remain behind it
    // to show a stray store. The marker is the letter Z, which no expected text contains.
    std::array<char, 280> buf;
    buf.fill('\x5A');
    sprint_canframe(buf.data(), &cf, sep, maxdlen);
    // The bounded search keeps a missing zero from reading past the buffer: it yields the buffer's
    // size, which fails the next check and leaves the marker loop with nothing to do.
    const std::size_t end = strnlen(buf.data(), buf.size());
    EXPECT_LT(end, buf.size()) << "no terminating zero";
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions return without a value and
    // this function returns a string.
    for (std::size_t i = end + 1; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], '\x5A') << "stray store at " << i;
    return std::string(buf.data(), end);
}

// The table fills these fields by position, so their order must match its rows. A maxdlen of 8
// selects the classic form and 64 the FD form; another value only limits the data.
struct PrintCase {
    const char *what;
    Frame frame;
    int maxdlen;
    int sep;
    const char *text;
};

const std::string eight_11_to_88 = "1122334455667788";

// The longest texts, which the tests find the printer writing, against the
// buffer sizes that the header names: one byte more, for the zero.
constexpr char longest_classic_text[] = "1FFFFFFF#11.22.33.44.55.66.77.88";
static_assert(sizeof longest_classic_text == CANTEXT_COMPACT_SIZE);
// An 8-digit identifier, "##", the flags digit, then 64 bytes each after a ".".
constexpr std::size_t fd_bytes = CANFD_MAX_DLEN;
// In the FD form a separator also stands before the first byte, so 64 bytes take 192 characters
// and the text 203. The classic form has none there: 8 + 1 + 8 * 3 - 1 = 32.
constexpr std::size_t longest_fd_text = 8 + 2 + 1 + fd_bytes * 3;
static_assert(longest_fd_text + 1 == CANTEXT_COMPACT_FD_SIZE);

// The top three bits of an identifier are flags: 0x80000000 extended, 0x40000000 remote request,
// 0x20000000 error. Thus 0xD2345678 is an extended remote request for 12345678. An error frame
// prints eight digits and keeps its error bit but drops the other two, so 0xA0000004 gives
// 20000004. The R body appears only at maximum 8, with a length digit only for 1 to 8; at 4 or 64
// the same flag is ignored and the data is printed.
const PrintCase print_cases[] = {
    {"standard", {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}}, 8, 0, "123#DEADBEEF"},
    {"standard, separator", {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}}, 8, 1, "123#DE.AD.BE.EF"},
    {"any non-zero separator flag", {0x123, 2, {0xDE, 0xAD}}, 8, -7, "123#DE.AD"},
    {"extended", {0x92345678, 1, {0x11}}, 8, 0, "12345678#11"},
    {"extended, small identifier", {0x80000001, 0, {}}, 8, 0, "00000001#"},
    {"no data", {0x123, 0, {}}, 8, 0, "123#"},
    {"no data, separator", {0x123, 0, {}}, 8, 1, "123#"},
    {"bits above 0x7FF do not print", {0x00000FFF, 0, {}}, 8, 0, "7FF#"},
    {"remote request", {0x40000123, 3, {}}, 8, 0, "123#R3"},
    {"remote request, length 0", {0x40000123, 0, {}}, 8, 0, "123#R"},
    {"remote request, length 8", {0x40000123, 8, {}}, 8, 0, "123#R8"},
    {"remote request, length 9", {0x40000123, 9, {}}, 8, 0, "123#R"},
    {"remote request, length 15", {0x40000123, 15, {}}, 8, 0, "123#R"},
    {"remote request ignores data", {0x40000123, 2, {0x11, 0x22}}, 8, 1, "123#R2"},
    {"extended remote request", {0xD2345678, 3, {}}, 8, 0, "12345678#R3"},
    {"error frame", {0x20000004, 8, {0, 4, 0, 0, 0, 0, 0, 0}}, 8, 0, "20000004#0004000000000000"},
    {"error frame hides the extended flag", {0xA0000004, 1, {0}}, 8, 0, "20000004#00"},
    {"error flag and top identifier bit", {0x3FFFFFFF, 0, {}}, 8, 0, "3FFFFFFF#"},
    {"error frame with remote request", {0xE0000004, 8, {}}, 8, 0, "20000004#R8"},
    {"length above 8 prints 8 bytes", {0x123, 12, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}},
     8, 0, "123#1122334455667788"},
    {"longest classic text", {0x9FFFFFFF, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}, 8, 1,
     longest_classic_text},
    {"FD, separator", {0x123, 3, {1, 2, 3}, 5}, 64, 1, "123##5.01.02.03"},
    {"FD", {0x123, 3, {1, 2, 3}, 5}, 64, 0, "123##5010203"},
    {"FD without data, separator", {0x123, 0, {}, 5}, 64, 1, "123##5"},
    {"FD shows the low four flag bits", {0x123, 1, {0xAB}, 0x15}, 64, 0, "123##5AB"},
    {"FD ignores the remote request flag", {0x40000123, 3, {1, 2, 3}}, 64, 0, "123##0010203"},
    {"FD extended", {0x80000123, 1, {0xFF}, 0xF}, 64, 1, "00000123##F.FF"},
    {"other maximum limits the data", {0x123, 8, {0x11, 0x22, 0x33, 0x44, 0x55}}, 4, 0, "123#11223344"},
    {"other maximum has no remote request body", {0x40000123, 2, {0x11, 0x22}}, 4, 1, "123#11.22"},
    {"maximum 0", {0x123, 2, {0x11, 0x22}}, 0, 0, "123#"},
    {"negative maximum", {0x123, 2, {0x11, 0x22}}, -1, 1, "123#"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PrintCase; without it a failure would show the row as raw bytes.
void PrintTo(const PrintCase &c, std::ostream *os)
{
    *os << literal{c.what} << ": " << c.frame << ", max " << c.maxdlen << ", sep " << c.sep;
}

class CompactPrint : public testing::TestWithParam<PrintCase> {};

TEST_P(CompactPrint, Text)
{
    const PrintCase &c = GetParam();
    // Going through print() makes each row check for stray stores as well as for the text.
    EXPECT_EQ(print(make_frame(c.frame), c.sep, c.maxdlen), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactPrint, testing::ValuesIn(print_cases), CaseName());

TEST(CompactPrintFd, LongestTextHas203Characters)
{
    const struct canfd_frame longest = counting_frame(0x80000000 | CAN_EFF_MASK, CANFD_MAX_DLEN);
    const std::string text = print(longest, 1, CANFD_MAX_DLEN);
    // Fatal, because on a text shorter than six characters the subtraction below would wrap and
    // substr would throw.
    ASSERT_EQ(text.size(), 203u);
    EXPECT_EQ(text.size(), longest_fd_text);
    // Eight digits, "##", the flags digit and ".C0." make the 15 characters. The data counts up
    // from C0, so its 64th byte is FF.
    EXPECT_EQ(text.substr(0, 15), "1FFFFFFF##0.C0.");
    EXPECT_EQ(text.substr(text.size() - 6), ".FE.FF");
}

// Buffers of exactly the named sizes, alone on the heap so that
// AddressSanitizer sees a store past them, hold the longest texts to the last byte.
TEST(CompactPrintSizes, NamedSizesHoldTheLongestTexts)
{
    const struct canfd_frame classic = make_frame(
        {0x9FFFFFFF, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}});
    std::vector<char> text(CANTEXT_COMPACT_SIZE);
    sprint_canframe(text.data(), &classic, 1, CAN_MAX_DLEN);
    // Equality checks the constant both ways: a size too small is overrun, and one too large
    // leaves the text short of size - 1.
    EXPECT_EQ(std::strlen(text.data()), text.size() - 1);
    const struct canfd_frame fd = counting_frame(0x80000000 | CAN_EFF_MASK, CANFD_MAX_DLEN);
    std::vector<char> fd_text(CANTEXT_COMPACT_FD_SIZE);
    sprint_canframe(fd_text.data(), &fd, 1, CANFD_MAX_DLEN);
    EXPECT_EQ(std::strlen(fd_text.data()), fd_text.size() - 1);
}

TEST(CompactPrintFd, LengthAboveTheRecordPrintsItsSixtyFourBytes)
{
    // A maximum above 64 is a caller's mistake; the printer still stays inside
    // the record's 64 data bytes.
    struct canfd_frame cf = counting_frame(0x123, CANFD_MAX_DLEN);
    // Three limits compete here: length 200, maximum 100 and the record's 64 bytes, and the
    // smallest must win. As 100 is not 64, the text takes the classic form with a single "#",
    // which gives 4 + 128 = 132 characters.
    cf.len = 200;
    const std::string text = print(cf, 0, 100);
    EXPECT_EQ(text.size(), 4u + 2 * CANFD_MAX_DLEN);
    EXPECT_EQ(text.substr(text.size() - 4), "FEFF");
}

// A classic record handed over as it is reads none of the bytes past its 16:
// the record sits alone on the heap, so AddressSanitizer sees any overread.
TEST(CompactPrintClassic, CanFrameOverloadReadsOnlyItsSixteenBytes)
{
    // make_unique zeroes the whole record, so nothing in it but the fields set below can reach the
    // text.
    auto frame = std::make_unique<struct can_frame>();
    frame->can_id = 0x123;
    frame->can_dlc = 8;
    for (int i = 0; i < CAN_MAX_DLEN; ++i)
        frame->data[i] = static_cast<__u8>(0x11 * (i + 1));
    char text[280];
    sprint_canframe(text, frame.get(), 0, CAN_MAX_DLEN);
    EXPECT_STREQ(text, "123#1122334455667788");
    // The FD form of a classic record shows a flags digit of 0.
    sprint_canframe(text, frame.get(), 1, CANFD_MAX_DLEN);
    EXPECT_STREQ(text, "123##0.11.22.33.44.55.66.77.88");
    frame->can_dlc = 64; // the FD form finds zeros past the record, not its neighbours
    sprint_canframe(text, frame.get(), 0, CANFD_MAX_DLEN);
    // The record supplies 8 bytes and the other 64 - 8 = 56 must print as 00, which makes 112 zero
    // digits.
    EXPECT_EQ(std::string(text), "123##0" + eight_11_to_88 + std::string(2 * std::size_t{56}, '0'));
}

// ---------------------------------------------------------------------------
// Stream printer

std::string fprint(const struct canfd_frame &cf, const char *eol, int sep, int maxdlen)
{
    memory_stream stream;
    fprint_canframe(stream.file, &cf, eol, sep, maxdlen);
    // The text is taken from close(), so this must follow the print call.
    return stream.close();
}

TEST(CompactStream, WritesTheTextAndTheLineEnd)
{
    const struct canfd_frame cf = make_frame({0x123, 2, {0xDE, 0xAD}, 3});
    // The flags value 3 shows only in the FD call below; the classic form leaves it out.
    EXPECT_EQ(fprint(cf, "\n", 0, CAN_MAX_DLEN), "123#DEAD\n");
    // A null line end is allowed and adds nothing, just as the empty string does in the last
    // check.
    EXPECT_EQ(fprint(cf, nullptr, 1, CAN_MAX_DLEN), "123#DE.AD");
    EXPECT_EQ(fprint(cf, "\r\n", 1, CANFD_MAX_DLEN), "123##3.DE.AD\r\n");
    const struct canfd_frame longest = counting_frame(0x80000000 | CAN_EFF_MASK, CANFD_MAX_DLEN);
    EXPECT_EQ(fprint(longest, "", 1, CANFD_MAX_DLEN).size(), 203u);
}

TEST(CompactStream, CanFrameOverload)
{
    struct can_frame frame = {};
    // The remote request flag makes the length print as R5 in place of data, and the "|" shows
    // that the line end may be any string.
    frame.can_id = 0x40000123;
    frame.can_dlc = 5;
    memory_stream stream;
    fprint_canframe(stream.file, &frame, "|", 0, CAN_MAX_DLEN);
    EXPECT_EQ(stream.close(), "123#R5|");
}

} // namespace

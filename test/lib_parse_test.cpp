// The compact text parser and its digit conversions.

#include "echoprobe/lib.h"
#include "frame_builder.h"
#include "support/compact_parse_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Record = std::array<unsigned char, CANFD_MTU>;

// An exactly sized heap copy of a text, so that AddressSanitizer sees any read
// past its terminating zero.
std::unique_ptr<char[]> exact_copy(const std::string &text)
{
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

struct Parsed {
    int result;
    Record record;
};

using Parser = int (*)(const char *, struct canfd_frame *);

// Parses an exact copy of the text into a record of its own on the heap, filled
// with a marker first: a write past the 72 bytes is seen by AddressSanitizer,
// and a byte the parser fails to clear keeps the marker.
Parsed parse(const std::string &text, Parser parser = parse_canframe)
{
    const auto copy = exact_copy(text);
    const auto cf = std::make_unique<struct canfd_frame>();
    std::memset(cf.get(), 0xA5, sizeof *cf);
    Parsed parsed;
    parsed.result = parser(copy.get(), cf.get());
    std::memcpy(parsed.record.data(), cf.get(), sizeof *cf);
    return parsed;
}

// parse_canframe_len over an exactly sized heap copy of the text without a
// zero behind it: AddressSanitizer sees any read at or past its length.
Parsed parse_sized(const std::string &text)
{
    auto copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    const auto cf = std::make_unique<struct canfd_frame>();
    std::memset(cf.get(), 0xA5, sizeof *cf);
    Parsed parsed;
    parsed.result = parse_canframe_len(copy.get(), text.size(), cf.get());
    std::memcpy(parsed.record.data(), cf.get(), sizeof *cf);
    return parsed;
}

Record record_of(const struct canfd_frame &cf)
{
    Record record;
    std::memcpy(record.data(), &cf, sizeof cf);
    return record;
}

std::string hex(const Record &record)
{
    std::string out;
    for (unsigned char byte : record) {
        out += hex_asc_upper[byte >> 4];
        out += hex_asc_upper[byte & 0xF];
    }
    return out;
}

// ---------------------------------------------------------------------------
// parse_canframe

struct ParseCase {
    const char *text;
    int result;
    Frame frame = {}; // when the result is not 0
};

const ParseCase parse_cases[] = {
    // Classic data frames.
    {"123#DEADBEEF", 16, {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}}},
    {"123#de.ad.be.ef", 16, {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}}},
    {"123#", 16, {0x123}},
    {"abc#11", 16, {0xABC, 1, {0x11}}},
    {"fff#11", 16, {0xFFF, 1, {0x11}}},
    {"12345678#11", 16, {0x92345678, 1, {0x11}}},
    {"20000004#0004000000000000", 16, {0x20000004, 8, {0, 4, 0, 0, 0, 0, 0, 0}}},
    {"40000123#11", 16, {0xC0000123, 1, {0x11}}},
    {"FFFFFFFF#", 16, {0xFFFFFFFF}},
    {"1FFFFFFF#11.22.33.44.55.66.77.88", 16, {0x9FFFFFFF, 8,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}},
    {"123#1122334455667788AABB", 16, {0x123, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}},
    {"123#11.22.33.44.55.66.77.88.99", 16, {0x123, 8,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}},
    {"123#1122334455667788 junk", 16, {0x123, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}},
    {"123#.", 16, {0x123}},
    {"123#.11", 16, {0x123, 1, {0x11}}},
    {"123#11.", 16, {0x123, 1, {0x11}}},
    // Remote requests.
    {"123#R", 16, {0x40000123}},
    {"123#r", 16, {0x40000123}},
    {"123#R0", 16, {0x40000123}},
    {"123#R5", 16, {0x40000123, 5}},
    {"123#R8", 16, {0x40000123, 8}},
    {"123#R9", 16, {0x40000123}},
    {"123#RX", 16, {0x40000123}},
    {"123#R12", 16, {0x40000123, 1}},
    {"123#R1122", 16, {0x40000123, 1}},
    {"12345678#R3", 16, {0xD2345678, 3}},
    {"20000004#R8", 16, {0x60000004, 8}},
    // FD frames.
    {"123##0", 72, {0x123}},
    {"123##f1122", 72, {0x123, 2, {0x11, 0x22}, 15}},
    {"123##F.11.22", 72, {0x123, 2, {0x11, 0x22}, 15}},
    {"123##1.", 72, {0x123, 0, {}, 1}},
    {"123##112", 72, {0x123, 1, {0x12}, 1}},
    {"12345678##3.AB", 72, {0x92345678, 1, {0xAB}, 3}},
    {"20000004##0", 72, {0x20000004}},
    // Failures.
    {"", 0},
    {"12#", 0},
    {"123", 0},
    {"1234#11", 0},
    {"1234567#11223", 0},
    {"123456789#11", 0},
    {"12G#11", 0},
    {" 12#11", 0},
    {"1234567G#11", 0},
    {"123##R", 0},
    {"123##", 0},
    {"123##G11", 0},
    {"123##5..11", 0},
    {"123#..", 0},
    {"123#11..22", 0},
    {"123#1.1", 0},
    {"123#112", 0},
    {"123#11 22", 0},
    {"123#11\n", 0},
    {"123#+1", 0},
    {"123#0x11", 0},
    {"123#112233445566778", 0},
};

TEST(Parse, Cases)
{
    for (const ParseCase &c : parse_cases) {
        const Parsed parsed = parse(c.text);
        EXPECT_EQ(parsed.result, c.result) << '"' << c.text << '"';
        if (c.result != 0 && parsed.result == c.result) {
            EXPECT_EQ(hex(parsed.record), hex(record_of(make_frame(c.frame)))) << '"' << c.text << '"';
        }
    }
}

// FD data bytes 0x00, 0x01, ... as text, with or without separators.
std::string fd_data(int bytes, bool sep)
{
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        if (sep && i > 0)
            text += '.';
        text += hex_asc_upper[i >> 4];
        text += hex_asc_upper[i & 0xF];
    }
    return text;
}

void expect_fd(const std::string &text, int len)
{
    struct canfd_frame cf = {};
    cf.can_id = CAN_EFF_FLAG | CAN_EFF_MASK;
    cf.len = static_cast<__u8>(len);
    cf.flags = 5;
    for (int i = 0; i < len; ++i)
        cf.data[i] = static_cast<__u8>(i);
    const Parsed parsed = parse(text);
    ASSERT_EQ(parsed.result, CANFD_MTU) << text;
    EXPECT_EQ(hex(parsed.record), hex(record_of(cf))) << text;
}

TEST(Parse, FdLengthIsTheCountGivenUpToSixtyFour)
{
    const std::string head = "1FFFFFFF##5.";
    ASSERT_EQ((head + fd_data(64, true)).size(), 203u); // the printer's longest text
    expect_fd(head + fd_data(64, true), 64);
    expect_fd(head + fd_data(64, false), 64);
    expect_fd(head + fd_data(65, true), 64);
    expect_fd(head + fd_data(64, false) + "not examined", 64);
    expect_fd(head + fd_data(9, false), 9); // not raised to 12
    EXPECT_EQ(parse(head + fd_data(63, false) + "4").result, 0);
}

// Every prefix of these texts, each in a heap block of its exact size: no
// truncation may lead the parser past the zero.
TEST(Parse, TruncatedTextsAreNotReadPastTheirEnd)
{
    for (const std::string text : {"12345678##5.01.02.03", "123#DE.AD.BE.EF", "20000004#R8",
                                   "123##f1122", "1234567#11223", "123#R5", "1234567##"}) {
        for (std::size_t n = 0; n <= text.size(); ++n) {
            const int result = parse(text.substr(0, n)).result;
            EXPECT_TRUE(result == 0 || result == CAN_MTU || result == CANFD_MTU) << result;
            if (n < 4) {
                EXPECT_EQ(result, 0) << text.substr(0, n);
            }
        }
    }
}

// parse_canframe_len reads a field of a larger buffer up to the length
// given: what stands behind it has no say, and a zero among its bytes ends
// the text as it ends a zero-terminated one.
TEST(ParseLength, AFieldWithinALargerBuffer)
{
    const struct {
        const char *buffer;
        std::size_t length;
        const char *same_as;
    } cases[] = {
        {"123#11223344", 6, "123#11"},          // digits behind it
        {"123#112", 6, "123#11"},               // a lone digit behind it
        {"123#R5", 5, "123#R"},                 // the length digit behind it
        {"123##1AB", 5, "123##"},               // the flags digit behind it: a fault
        {"12345678#11", 8, "12345678"},         // the "#" behind it
        {"123#11\0" "22", 9, "123#11"},         // a zero within it
        {"123#11 R", 6, "123#11"},              // a log line's direction behind it
    };
    for (const auto &c : cases) {
        struct canfd_frame by_length;
        struct canfd_frame expected;
        std::memset(&by_length, 0xA5, sizeof by_length);
        EXPECT_EQ(parse_canframe_len(c.buffer, c.length, &by_length),
                  parse_canframe(c.same_as, &expected))
            << c.same_as;
        EXPECT_EQ(hex(record_of(by_length)), hex(record_of(expected))) << c.same_as;
    }
}

// A failure clears the record before anything else, even for a text too short
// to hold an identifier.
TEST(Parse, RecordIsClearedBeforeTheTextIsExamined)
{
    const Parsed parsed = parse("12");
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(hex(parsed.record), hex(Record{}));
}

// ---------------------------------------------------------------------------
// Round trip: every frame that the printer shows in full parses back to the
// same record, byte for byte.

class Frames {
public:
    explicit Frames(int maxdlen) : maxdlen_(maxdlen) {}

    struct canfd_frame next()
    {
        struct canfd_frame cf = {};
        switch (draw(3)) {
        case 0:
            cf.can_id = bits(CAN_SFF_MASK);
            break;
        case 1:
            cf.can_id = CAN_EFF_FLAG | bits(CAN_EFF_MASK);
            break;
        default:
            cf.can_id = CAN_ERR_FLAG | bits(CAN_EFF_MASK);
            break;
        }
        if (maxdlen_ == CAN_MAX_DLEN && draw(4) == 0) {
            cf.can_id |= CAN_RTR_FLAG; // carries a length, no data
            cf.len = static_cast<__u8>(draw(CAN_MAX_DLEN + 1));
            return cf;
        }
        cf.len = static_cast<__u8>(draw(static_cast<std::uint32_t>(maxdlen_) + 1));
        if (maxdlen_ == CANFD_MAX_DLEN)
            cf.flags = static_cast<__u8>(draw(16));
        for (int i = 0; i < cf.len; ++i)
            cf.data[i] = static_cast<__u8>(rng_());
        return cf;
    }

private:
    // The engine's output is fixed by the standard; the distributions are not.
    std::uint32_t draw(std::uint32_t bound) { return static_cast<std::uint32_t>(rng_() % bound); }

    // The edges of a field as often as anything between them.
    std::uint32_t bits(std::uint32_t mask)
    {
        switch (draw(4)) {
        case 0:
            return 0;
        case 1:
            return mask;
        default:
            return static_cast<std::uint32_t>(rng_()) & mask;
        }
    }

    int maxdlen_;
    std::mt19937 rng_{20240611};
};

void expect_round_trip(int maxdlen, int expected_result)
{
    Frames frames(maxdlen);
    for (int i = 0; i < 20000; ++i) {
        const struct canfd_frame cf = frames.next();
        const int sep = i & 1;
        char text[280];
        sprint_canframe(text, &cf, sep, maxdlen);
        const Parsed parsed = parse(text);
        ASSERT_EQ(parsed.result, expected_result) << text;
        ASSERT_EQ(hex(parsed.record), hex(record_of(cf))) << text;
    }
}

TEST(ParseRoundTrip, ClassicFramesParseBackAsPrinted) { expect_round_trip(CAN_MAX_DLEN, CAN_MTU); }

TEST(ParseRoundTrip, FdFramesParseBackAsPrinted) { expect_round_trip(CANFD_MAX_DLEN, CANFD_MTU); }

// ---------------------------------------------------------------------------
// Against the plain reader of support/compact_parse_model.h, over texts of
// every shape, each also cut at every length, with a wrong byte at every
// position and with a "." put in at every position: the result and all 72
// bytes of the record must agree, after a failure too. The parser takes the
// usual texts by a quicker road than the rest, so the edges between the two
// (a "." after some bytes, a fault in the first or the last pair, a text that
// ends inside the identifier) are where these texts look. Each text stands at
// the end of a heap block of its own size (parse above), so that
// AddressSanitizer sees a read past its zero.

std::string printable(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex_asc_upper[c >> 4];
            out += hex_asc_upper[c & 0xF];
        }
    }
    return out;
}

// Data digits in both cases, cut to `digits`, laid out with "." as asked.
enum class Dots { none, before_each_byte, before_first, after_last };

std::string data_digits(std::size_t digits, Dots dots)
{
    static const std::string cycle = "0123456789abcdefABCDEF";
    std::string out;
    if (dots == Dots::before_first)
        out += '.';
    for (std::size_t i = 0; i < digits; ++i) {
        if (dots == Dots::before_each_byte && i % 2 == 0)
            out += '.';
        out += cycle[(i * 7) % cycle.size()];
    }
    if (dots == Dots::after_last)
        out += '.';
    return out;
}

std::vector<std::string> shapes()
{
    const char *const ids[] = {"123", "aBc", "1FFFFFFF", "20000004", "dEaDbEeF"};
    std::vector<std::string> bodies = {"R", "r", "R0", "R5", "R8", "R9", "RX", "R12", "r8junk", "R."};
    const Dots layouts[] = {Dots::none, Dots::before_each_byte, Dots::before_first, Dots::after_last};
    for (std::size_t digits = 0; digits <= 18; ++digits)
        for (Dots dots : layouts)
            bodies.push_back(data_digits(digits, dots));
    std::vector<std::size_t> fd_digits;
    for (std::size_t digits = 0; digits <= 20; ++digits)
        fd_digits.push_back(digits);
    for (std::size_t digits : {30u, 31u, 32u, 33u, 34u, 62u, 63u, 64u, 65u, 66u, 126u, 127u, 128u, 129u, 130u, 131u})
        fd_digits.push_back(digits);
    for (const char *flags : {"5", "f"})
        for (std::size_t digits : fd_digits)
            for (Dots dots : {Dots::none, Dots::before_each_byte, Dots::after_last})
                bodies.push_back(std::string("#") + flags + data_digits(digits, dots));

    std::vector<std::string> texts;
    for (const char *id : ids)
        for (const std::string &body : bodies)
            texts.push_back(std::string(id) + '#' + body);
    return texts;
}

// What stands in for a character: no digit of any kind, the separators, the
// digits at the ends of the ranges, and bytes of 0x80 and above (0xC6 and
// 0xE1 are 'F' and 'a' with the high bit set).
const char wrong_bytes[] = {' ', '.', '#', 'R', 'r', 'G', 'g', '/', ':', '@', '`', '\n',
                            '0', 'f', '\x80', '\xB0', '\xC6', '\xE1', '\xFF'};

class Comparison {
public:
    void check(const std::string &text)
    {
        ++compared_;
        const Parsed ours = parse(text);
        const Parsed model = parse(text, model_parse_canframe);
        if ((ours.result != model.result || ours.record != model.record) && ++differences_ <= 10)
            ADD_FAILURE() << '"' << printable(text) << "\": " << ours.result << ' ' << hex(ours.record)
                          << "\n  model: " << model.result << ' ' << hex(model.record);
        // The same text by its length, with nothing behind it.
        const Parsed sized = parse_sized(text);
        if ((sized.result != model.result || sized.record != model.record) && ++differences_ <= 10)
            ADD_FAILURE() << '"' << printable(text) << "\" by its length: " << sized.result << ' '
                          << hex(sized.record) << "\n  model: " << model.result << ' '
                          << hex(model.record);
    }

    std::size_t compared() const { return compared_; }

private:
    std::size_t compared_ = 0;
    std::size_t differences_ = 0;
};

TEST(ParseEveryShape, AgreesWithThePlainReader)
{
    Comparison comparison;
    for (const std::string &text : shapes()) {
        for (std::size_t length = 0; length <= text.size(); ++length)
            comparison.check(text.substr(0, length));
        for (std::size_t at = 0; at < text.size(); ++at) {
            for (char wrong : wrong_bytes) {
                std::string changed = text;
                changed[at] = wrong;
                comparison.check(changed);
            }
            comparison.check(text.substr(0, at) + '.' + text.substr(at));
        }
    }
    EXPECT_GT(comparison.compared(), 500000u); // the shapes above, not an empty set
}

// Every text of up to three characters from a small alphabet behind each
// identifier form, so that every pair and triple of digit, separator, end
// and fault stands at the start of the data and of the FD flags.
TEST(ParseEveryShape, EveryShortBodyAgreesWithThePlainReader)
{
    const std::string alphabet = "0aF.#Rr8G \x80";
    std::vector<std::string> bodies = {""};
    for (std::size_t from = 0, size = 1; size <= 3; ++size) {
        const std::size_t to = bodies.size();
        for (std::size_t i = from; i < to; ++i)
            for (char c : alphabet)
                bodies.push_back(bodies[i] + c);
        from = to;
    }
    Comparison comparison;
    for (const char *head : {"7fF#", "7fF##", "7fF##1", "1234abCD#", "1234abCD##", "1234abCD##e",
                             "7fF#00", "7fF#00.", "1234abCD##e0011"})
        for (const std::string &body : bodies)
            comparison.check(head + body);
    EXPECT_GT(comparison.compared(), 10000u);
}

// ---------------------------------------------------------------------------
// hexstring2data

struct HexCase {
    const char *text;
    int maxdlen;
    int result;
    bool touched;                      // false: the buffer keeps its marker
    std::initializer_list<int> data;   // then zeros up to maxdlen
};

const HexCase hex_cases[] = {
    {"1122", 8, 0, true, {0x11, 0x22}},
    {"1122334455667788", 8, 0, true, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
    {"aAbBfF", 4, 0, true, {0xAA, 0xBB, 0xFF}},
    {"112233", 3, 0, true, {0x11, 0x22, 0x33}},
    {"", 8, 1, false, {}},
    {"112", 8, 1, false, {}},
    {"11223344556677889900", 8, 1, false, {}},
    {"1122", 0, 1, false, {}},
    {"1122", -1, 1, false, {}},
    {"1G22", 8, 1, true, {0x10}},
    {"11G2", 8, 1, true, {0x11}},
    {"112G", 8, 1, true, {0x11, 0x20}},
    {"11.2", 8, 1, true, {0x11}},
    {"11 2", 8, 1, true, {0x11}},
};

TEST(HexString, Cases)
{
    constexpr int buffer_size = 10; // past every maxdlen, to see stray stores
    for (const HexCase &c : hex_cases) {
        std::vector<unsigned char> expected(buffer_size, 0xA5);
        if (c.touched) {
            std::fill_n(expected.begin(), c.maxdlen, 0);
            std::copy(c.data.begin(), c.data.end(), expected.begin());
        }
        std::vector<unsigned char> buffer(buffer_size, 0xA5);
        const auto text = exact_copy(c.text);
        EXPECT_EQ(hexstring2data(text.get(), buffer.data(), c.maxdlen), c.result)
            << '"' << c.text << "\" max " << c.maxdlen;
        EXPECT_EQ(buffer, expected) << '"' << c.text << "\" max " << c.maxdlen;
    }
}

// ---------------------------------------------------------------------------
// asc2nibble

TEST(Nibble, Cases)
{
    struct Case {
        char c;
        unsigned char value;
    };
    for (const Case c : {Case{'0', 0}, {'9', 9}, {'A', 10}, {'a', 10}, {'F', 15}, {'f', 15},
                         {'G', 16}, {'g', 16}, {'/', 16}, {':', 16}, {'@', 16}, {'`', 16},
                         {'\0', 16}})
        EXPECT_EQ(asc2nibble(c.c), c.value) << c.c;
}

// Bytes of 128 and above included: whether char is signed must not matter.
TEST(Nibble, EveryByte)
{
    const char *const upper = "0123456789ABCDEF";
    const char *const lower = "0123456789abcdef";
    for (int byte = 0; byte < 256; ++byte) {
        unsigned char expected = 16;
        for (unsigned char v = 0; v < 16; ++v)
            if (byte == upper[v] || byte == lower[v])
                expected = v;
        EXPECT_EQ(asc2nibble(static_cast<char>(byte)), expected) << "byte " << byte;
    }
}

} // namespace

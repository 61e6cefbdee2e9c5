// busmeter's one-pass reading of the usual frame texts against the parser:
// whatever it takes it must read as parse_canframe reads it, all 72 bytes of
// the record, whatever stands behind the text; and it must take the usual
// shapes (where it has SSE2), leaving the rest to the parser.

#include "echoprobe/lib.h"
#include "usual_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace busmeter;

namespace {

#ifdef __SSE2__
constexpr bool READER_TAKES_TEXTS = true;
#else
constexpr bool READER_TAKES_TEXTS = false;
#endif

bool hex_digit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The shapes the reader is for, told the plain way: 3 identifier digits and
// "#", or 8 and "#" (where the fourth byte is no "#"), then an even count of
// up to 16 data digits.
bool usual_shape(const std::string &text)
{
    std::size_t id_digits = 0;
    if (text.size() >= 4 && text[3] == '#')
        id_digits = 3;
    else if (text.size() >= 9 && text[8] == '#')
        id_digits = 8;
    else
        return false;
    const std::size_t data_digits = text.size() - id_digits - 1;
    return data_digits % 2 == 0 && data_digits <= 16 &&
           std::all_of(text.begin(), text.begin() + static_cast<long>(id_digits), hex_digit) &&
           std::all_of(text.begin() + static_cast<long>(id_digits) + 1, text.end(), hex_digit);
}

// The first field in which two records differ.
testing::AssertionResult same_record(const canfd_frame &got, const canfd_frame &expected)
{
    if (got.can_id != expected.can_id)
        return testing::AssertionFailure() << std::hex << "can_id 0x" << got.can_id
                                           << ", expected 0x" << expected.can_id;
    if (got.len != expected.len)
        return testing::AssertionFailure() << "len " << int{got.len} << ", expected "
                                           << int{expected.len};
    if (got.flags != expected.flags || got.__res0 != expected.__res0 ||
        got.__res1 != expected.__res1)
        return testing::AssertionFailure() << "flags or reserved bytes differ";
    for (std::size_t i = 0; i < sizeof got.data; ++i)
        if (got.data[i] != expected.data[i])
            return testing::AssertionFailure() << "data[" << i << "] " << int{got.data[i]}
                                               << ", expected " << int{expected.data[i]};
    return testing::AssertionSuccess();
}

// What stands behind a text: digits that would extend it, its marks, zeros.
const std::string BEHIND[] = {
    "0123456789abcdefABCDEF0123456789",
    "################################",
    std::string(32, '\0'),
};

// The text read by the reader with each filling behind it; true when it was
// taken. A record taken is the parser's, field by field.
bool read_as_parser(const std::string &text)
{
    SCOPED_TRACE(testing::PrintToString(text));
    canfd_frame expected;
    const int expected_mtu = parse_canframe(text.c_str(), &expected);
    bool taken = false;
    for (std::size_t i = 0; i < std::size(BEHIND); ++i) {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.insert(buffer.end(), BEHIND[i].begin(), BEHIND[i].end());
        static_assert(USUAL_TEXT_READ <= 32);
        canfd_frame frame;
        std::memset(&frame, 0xA5, sizeof frame); // every byte must be written
        const int mtu = read_usual_text(buffer.data(), text.size(), &frame);
        if (i > 0) {
            EXPECT_EQ(mtu != 0, taken) << "what stands behind the text had a say";
        }
        taken = mtu != 0;
        if (!taken)
            continue;
        EXPECT_EQ(mtu, expected_mtu);
        EXPECT_TRUE(same_record(frame, expected));
        // The text itself is left alone.
        EXPECT_EQ(std::string(buffer.data(), text.size()), text);
    }
    return taken;
}

} // namespace

// At and about each edge of the two shapes; false: left to the parser.
TEST(UsualText, ReadsAsTheParserReads)
{
    const struct {
        const char *text;
        bool taken;
    } cases[] = {
        // Data digits: 0, 1, 2, 15, 16, 17 and 18.
        {"123#", true},
        {"123#1", false},
        {"123#11", true},
        {"123#112233445566778", false},
        {"123#1122334455667788", true},
        {"123#1122334455667788A", false}, // the parser ignores the rest
        {"123#1122334455667788AA", false},
        {"12345678#", true},
        {"12345678#1", false},
        {"12345678#1A", true},
        {"12345678#112233445566778", false},
        {"12345678#1122334455667788", true},
        {"12345678#11223344556677889", false},
        // Identifiers: no test against 0x7FF, the flags of eight digits.
        {"000#00", true},
        {"7FF#", true},
        {"800#FF", true},
        {"FFF#1122334455667788", true},
        {"00000000#", true},
        {"1FFFFFFF#11", true},
        {"20000004#0004000000000000", true}, // error frame: no extended flag
        {"40000123#11", true},               // remote flag from the digits
        {"80000000#", true},
        {"C0000000#", true},
        {"E0000000#", true},
        {"FFFFFFFF#", true},
        // Either case, mixed.
        {"abc#deadbeef", true},
        {"aBc#DeAdBeEf", true},
        {"18daf110#0322F19000000000", true},
        // Other widths of identifier.
        {"", false},
        {"1", false},
        {"123", false},
        {"12#11", false},
        {"1234#11", false},
        {"1234567#11223", false},
        {"123456789#11", false},
        {"1234#678#11", false},
        // Remote requests, FD frames, dots: the parser's.
        {"123#R", false},
        {"123#r", false},
        {"123#R5", false},
        {"12345678#R3", false},
        {"123##0", false},
        {"123##f1122", false},
        {"123#de.ad.be.ef", false},
        {"123#.11", false},
        {"123#11.", false},
        {"123#1.1", false},
        {"123#11 22", false},
        {"123#1122334455667788_9", false},
        // Bytes next to the digits' ranges, and digits with the top bit set.
        {"123#/0", false},
        {"123#:0", false},
        {"123#@0", false},
        {"123#G0", false},
        {"123#`0", false},
        {"123#g0", false},
        {"123#\xB0\xB1", false},
        {"123#\xC1\xE1", false},
        {"\xB1\x32\x33#11", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_as_parser(c.text), c.taken && READER_TAKES_TEXTS) << c.text;
}

// One byte that is no digit at any place of a text of each shape, where a
// digit or the "#" stands: never taken, read as the parser reads it.
TEST(UsualText, NoDigitAnywhereLeftToTheParser)
{
    const char *const bases[] = {"123#1122334455667788", "12345678#1122334455667788",
                                 "abc#dd", "1fffffff#"};
    const char changes[] = {'/', ':', '@', 'G', '`', 'g', '.', 'R', 'r', ' ', '\x80', '\xB0',
                            '\xC1', '\xE6', '\xFF'};
    for (const char *base : bases)
        for (std::size_t at = 0; at < std::strlen(base); ++at)
            for (const char change : changes) {
                std::string text = base;
                text[at] = change;
                EXPECT_FALSE(read_as_parser(text)) << text;
            }
}

// Random texts, most of them of the usual shapes or a byte away: the reader
// takes exactly the usual ones and reads each as the parser does.
TEST(UsualText, RandomTextsReadAsTheParserReads)
{
    std::mt19937 random(20261221);
    const std::string hex = "0123456789ABCDEFabcdef";
    const std::string odd = "#.RrGg/:@`x \x80\xB5\xC3\xE6\xFF";
    const auto byte = [&](int odd_in) {
        if (random() % static_cast<unsigned>(odd_in) == 0)
            return odd[random() % odd.size()];
        return hex[random() % hex.size()];
    };
    const std::size_t id_widths[] = {0, 1, 2, 3, 3, 3, 3, 4, 7, 8, 8, 8, 9};
    std::size_t usual = 0;
    for (int n = 0; n < 100000 && !HasFailure(); ++n) {
        std::string text;
        const std::size_t id_width = id_widths[random() % std::size(id_widths)];
        for (std::size_t i = 0; i < id_width; ++i)
            text += byte(40);
        if (random() % 20 != 0)
            text += '#';
        const std::size_t data_digits = random() % 19;
        for (std::size_t i = 0; i < data_digits; ++i)
            text += byte(60);
        const bool is_usual = usual_shape(text);
        const bool was_taken = read_as_parser(text);
        EXPECT_EQ(was_taken, is_usual && READER_TAKES_TEXTS) << testing::PrintToString(text);
        usual += is_usual;
    }
    // Enough of either kind to say something.
    EXPECT_GT(usual, 10000u);
    EXPECT_LT(usual, 90000u);
}

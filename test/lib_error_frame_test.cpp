// Descriptions of SocketCAN error frames.

#include "echoprobe/lib.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Data = std::array<std::uint8_t, CAN_MAX_DLEN>;

// The id is stored as given, so a case picks its own flag bits, CAN_ERR_FLAG (0x20000000)
// included; some of the untouched cases depend on leaving it out. Data defaults to eight zero
// bytes.
struct can_frame error_frame(canid_t id, const Data &data = {})
{
    struct can_frame cf = {};
    cf.can_id = id;
    cf.can_dlc = CAN_ERR_DLC;
    // Data holds CAN_MAX_DLEN bytes, as many as cf.data, so the copy fills the array and stays
    // inside it.
    std::memcpy(cf.data, data.data(), data.size());
    return cf;
}

// The value must not be zero: a terminating zero then stands out from the fill, so describe() can
// tell an empty text from a buffer that was never written.
constexpr char marker = '\x5A';

// Describes into a buffer of `size` bytes followed by a guard, all filled with
// a marker. Returns nothing when the buffer was left untouched; otherwise the
// text, after checking that it is zero-terminated inside the buffer and that
// nothing was stored after its zero.
std::optional<std::string> describe(const struct can_frame &cf, const char *sep,
                                    std::size_t size = 1024)
{
    // The vector still owns these bytes, so a store of up to 32 bytes too far shows as a failed
    // comparison and not as undefined behavior.
    constexpr std::size_t guard = 32;
    std::vector<char> buf(size + guard, marker);
    // For size 0 the function gets a null pointer in place of the buffer. The vector then keeps
    // its fill and the result is nullopt, provided that the call does not store through the null
    // pointer.
    snprintf_can_error_frame(size > 0 ? buf.data() : nullptr, size, &cf, sep);
    // This test has to come before the search for the zero: an untouched buffer has none, and the
    // expectation on `end` would fail for frames that rightly get no text.
    if (std::all_of(buf.begin(), buf.end(), [](char c) { return c == marker; }))
        return std::nullopt;
    // strnlen() returns `size` when it meets no zero, so a missing terminator fails the
    // expectation below without a read into the guard.
    const std::size_t end = strnlen(buf.data(), size);
    EXPECT_LT(end, size) << "no terminating zero inside the buffer";
    // Covers the unused rest of the buffer as well as the guard. With size 37 and a text of 36
    // characters, `end` is 36 and bytes 37 to 68 are checked.
    for (std::size_t i = end + 1; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], marker) << "stray store at " << i << " of a buffer of " << size;
    return std::string(buf.data(), end);
}

// ---------------------------------------------------------------------------
// Descriptions

struct DescribeCase {
    const char *what;
    // The whole identifier word: flags in the top three bits, error classes below. 0x20000088 is
    // the error flag with classes 0x80 and 0x08.
    canid_t id;
    // Byte 0 is the arbitration bit, 1 the controller problems, 2 and 3 the type and location of a
    // protocol violation, 6 and 7 the tx and rx counters. Bytes that a row leaves out are zero.
    Data data;
    // A null pointer selects the default separator, which the expected texts show to be a comma.
    const char *sep;
    const char *text;
};

// Entries come in ascending order of class bit, with the counters last. In "two classes", 0x08
// comes before 0x80; byte 2 is 0x84, that is 0x04 (bit-stuffing-error) plus 0x80 (error-on-tx),
// and byte 3 is 0x18 (crc-delimiter). The counters get an entry when at least one of them is
// nonzero, whether or not bit 0x200 is set, and that entry starts with the separator even if no
// class precedes it.
const DescribeCase describe_cases[] = {
    {"controller problem", 0x20000004, {0, 0x04}, nullptr, "controller-problem{rx-error-warning}"},
    {"lost arbitration", 0x20000002, {5}, nullptr, "lost-arbitration{at bit 5}"},
    {"lost arbitration at 200", 0x20000002, {200}, nullptr, "lost-arbitration{at bit 200}"},
    {"lost arbitration at 255", 0x20000002, {255}, nullptr, "lost-arbitration{at bit 255}"},
    {"protocol violation", 0x20000008, {0, 0, 0x04, 0x0A}, nullptr,
     "protocol-violation{{bit-stuffing-error}{data-field}}"},
    {"protocol violation, no details", 0x20000008, {}, nullptr, "protocol-violation{{}{}}"},
    {"two classes", 0x20000088, {0, 0, 0x84, 0x18}, nullptr,
     "protocol-violation{{bit-stuffing-error,error-on-tx}{crc-delimiter}},bus-error"},
    {"two classes, line separator", 0x20000088, {0, 0, 0x84, 0x18}, "\n\t",
     "protocol-violation{{bit-stuffing-error,error-on-tx}{crc-delimiter}}\n\tbus-error"},
    {"class and counters", 0x20000004, {0, 0x08, 0, 0, 0, 0, 0x60, 0}, nullptr,
     "controller-problem{tx-error-warning},error-counter-tx-rx{{96}{0}}"},
    {"counters alone, separator first", 0x20000200, {0, 0, 0, 0, 0, 0, 5, 7}, nullptr,
     ",error-counter-tx-rx{{5}{7}}"},
    {"counters, counter bit clear", 0x20000000, {0, 0, 0, 0, 0, 0, 0, 1}, "; ",
     "; error-counter-tx-rx{{0}{1}}"},
    {"counters at 255", 0x20000000, {0, 0, 0, 0, 0, 0, 255, 255}, nullptr,
     ",error-counter-tx-rx{{255}{255}}"},
    {"location only", 0x20000008, {0, 0, 0, 0x1C}, nullptr, "protocol-violation{{}{overload-flag}}"},
    {"location 1", 0x20000008, {0, 0, 0, 0x01}, nullptr, "protocol-violation{{}{unspecified}}"},
    {"location 16", 0x20000008, {0, 0, 0, 0x10}, nullptr, "protocol-violation{{}{unspecified}}"},
    {"location 31", 0x20000008, {0, 0, 0, 0x1F}, nullptr, "protocol-violation{{}{unspecified}}"},
    {"location 0 writes no name", 0x20000008, {0, 0, 0, 0x00}, nullptr, "protocol-violation{{}{}}"},
    {"location 32 writes no name", 0x20000008, {0, 0, 0, 0x20}, nullptr, "protocol-violation{{}{}}"},
    {"location 255 writes no name", 0x20000008, {0, 0, 0, 0xFF}, nullptr, "protocol-violation{{}{}}"},
    {"controller bit 7 has no name", 0x20000004, {0, 0x80}, nullptr, "controller-problem{}"},
    {"all controller problems", 0x20000004, {0, 0xFF}, nullptr,
     "controller-problem{rx-overflow,tx-overflow,rx-error-warning,tx-error-warning,"
     "rx-error-passive,tx-error-passive,back-to-error-active}"},
    {"all protocol violation types", 0x20000008, {0, 0, 0xFF, 0x13}, nullptr,
     "protocol-violation{{single-bit-error,frame-format-error,bit-stuffing-error,"
     "tx-dominant-bit-error,tx-recessive-bit-error,bus-overload,active-error,error-on-tx}"
     "{tolerate-dominant-bits}}"},
    {"extended flag is ignored", 0xA0000004, {0, 0x04}, nullptr,
     "controller-problem{rx-error-warning}"},
    {"remote request flag is ignored", 0xE0000004, {0, 0x04}, nullptr,
     "controller-problem{rx-error-warning}"},
    {"classes without details", 0x20000140, {}, "\n\t", "bus-off\n\trestarted-after-bus-off"},
    {"data bytes 4 and 5 are not read", 0x20000030, {0, 0, 0, 0, 0xFF, 0xFF}, nullptr,
     "transceiver-status,no-acknowledgement-on-tx"},
    {"empty separator", 0x20000006, {3, 0x11}, "",
     "lost-arbitration{at bit 3}controller-problem{rx-overflow,rx-error-passive}"},
    {"separator is no format", 0x20000140, {0, 0, 0, 0, 0, 0, 1}, "%s%n%d",
     "bus-off%s%n%drestarted-after-bus-off%s%n%derror-counter-tx-rx{{1}{0}}"},
    {"each detail from its own byte", 0x2000000F, {7, 0x01, 0x01, 0x03}, "|",
     "tx-timeout|lost-arbitration{at bit 7}|controller-problem{rx-overflow}"
     "|protocol-violation{{single-bit-error}{start-of-frame}}"},
    {"all nine classes", 0x200001FF, {}, nullptr,
     "tx-timeout,lost-arbitration{at bit 0},controller-problem{},protocol-violation{{}{}},"
     "transceiver-status,no-acknowledgement-on-tx,bus-off,bus-error,restarted-after-bus-off"},
    // The counter bit goes with other classes, as the kernel sends it on
    // error state changes; it adds no entry of its own.
    {"counter bit with another class", 0x20000201, {}, nullptr, "tx-timeout"},
    {"counter bit, controller problem", 0x20000204, {0, 0x04, 0, 0, 0, 0, 0x60, 0x10}, nullptr,
     "controller-problem{rx-error-warning},error-counter-tx-rx{{96}{16}}"},
    {"every known class bit", 0x200003FF, {}, "+",
     "tx-timeout+lost-arbitration{at bit 0}+controller-problem{}+protocol-violation{{}{}}"
     "+transceiver-status+no-acknowledgement-on-tx+bus-off+bus-error+restarted-after-bus-off"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// DescribeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const DescribeCase &c, std::ostream *os)
{
    *os << literal{c.what} << ": id " << hex_word{c.id} << ", data " << hex_bytes{c.data} << ", sep "
        << literal{c.sep};
}

// Holds no state; a class of its own ties the suite to its row type.
class ErrorFrameDescription : public testing::TestWithParam<DescribeCase> {};

TEST_P(ErrorFrameDescription, Text)
{
    const DescribeCase &c = GetParam();
    // A described frame must leave standard error silent. GoogleTest allows one capture at a time,
    // so GetCapturedStderr() has to end this one before the ASSERT below can leave the test.
    testing::internal::CaptureStderr();
    const std::optional<std::string> text = describe(error_frame(c.id, c.data), c.sep);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(text.has_value()) << "buffer left untouched";
    EXPECT_EQ(*text, c.text);
}

// GoogleTest requires the names that CaseName() yields to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorFrameDescription, testing::ValuesIn(describe_cases),
                         CaseName());

// ---------------------------------------------------------------------------
// Frames that get no description

struct UntouchedCase {
    const char *what;
    canid_t id;
    Data data;
    const char *message; // on standard error
};

// Nonzero details and counters, so that a frame described by mistake would have something to show.
const Data all_ff = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The error flag is tested first: 0x9FFFFFFF has unknown class bits but not the flag, and gets no
// message. With the flag set, one unknown class bit refuses the whole frame, known classes
// included, and the message shows the 29 class bits without the flags: 0x20000804 gives 0x804,
// 0xFFFFFFFF gives 0x1fffffff. Two rows leave bytes 6 and 7 at zero, since a nonzero counter would
// earn a description.
const UntouchedCase untouched_cases[] = {
    {"no error flag", 0x00000004, all_ff, ""},
    {"extended frame", 0x9FFFFFFF, all_ff, ""},
    {"no class and no counters", 0x20000000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ""},
    {"counter bit alone, counters 0", 0x20000200, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ""},
    {"class bit 10", 0x20000400, all_ff, "Error class 0x400 is invalid\n"},
    {"class bits 9 and 10", 0x20000600, all_ff, "Error class 0x600 is invalid\n"},
    {"known classes and bit 11", 0x20000804, all_ff, "Error class 0x804 is invalid\n"},
    {"top class bit", 0x30000000, all_ff, "Error class 0x10000000 is invalid\n"},
    {"every class bit", 0x3FFFFFFF, all_ff, "Error class 0x1fffffff is invalid\n"},
    {"every bit of the word", 0xFFFFFFFF, all_ff, "Error class 0x1fffffff is invalid\n"},
};

void PrintTo(const UntouchedCase &c, std::ostream *os)
{
    *os << literal{c.what} << ": id " << hex_word{c.id} << ", data " << hex_bytes{c.data};
}

class ErrorFrameUntouched : public testing::TestWithParam<UntouchedCase> {};

TEST_P(ErrorFrameUntouched, Message)
{
    const UntouchedCase &c = GetParam();
    // The cast gives both elements the type const char *; a bare nullptr beside a string literal
    // would leave the list's element type undeducible.
    for (const char *sep : {static_cast<const char *>(nullptr), "\n\t"}) {
        // Each pass opens its own capture, so the message is expected once per call and not once
        // for both.
        testing::internal::CaptureStderr();
        const std::optional<std::string> text = describe(error_frame(c.id, c.data), sep);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // The streamed part is evaluated only when the expectation fails, which is when `text` has
        // a value to dereference.
        EXPECT_FALSE(text.has_value()) << "wrote \"" << *text << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorFrameUntouched, testing::ValuesIn(untouched_cases),
                         CaseName());

// ---------------------------------------------------------------------------
// Cutting and sizes

// The longest description: every class with its longest detail, counters 255.
const struct can_frame longest = error_frame(0x200001FF, {255, 0x7F, 0xFF, 0x13, 0, 0, 255, 255});
// Bits 0 to 6 of data byte 1 in ascending order. Bit 7 has no name, hence 0x7F in `longest`.
constexpr std::string_view every_controller_problem =
    "controller-problem{rx-overflow,tx-overflow,rx-error-warning,tx-error-warning,"
    "rx-error-passive,tx-error-passive,back-to-error-active}";
// The eight bits of data byte 2, then the location name for 0x13 in byte 3.
constexpr std::string_view every_protocol_violation =
    "protocol-violation{{single-bit-error,frame-format-error,bit-stuffing-error,"
    "tx-dominant-bit-error,tx-recessive-bit-error,bus-overload,active-error,error-on-tx}"
    "{tolerate-dominant-bits}}";
// The order matters to longest_text(), which joins the entries as the function writes them: class
// bits 0 to 8, then the counters.
constexpr std::string_view longest_entries[] = {
    "tx-timeout",
    "lost-arbitration{at bit 255}",
    every_controller_problem,
    every_protocol_violation,
    "transceiver-status",
    "no-acknowledgement-on-tx",
    "bus-off",
    "bus-error",
    "restarted-after-bus-off",
    "error-counter-tx-rx{{255}{255}}",
};

// Being constexpr, it lets the static_asserts below stop the build when a text changes and the
// header's sizes do not.
constexpr std::size_t longest_length(std::size_t sep_length)
{
    // Ten entries have nine separators between them. The entries add up to 465, so a separator of
    // one character gives 474.
    std::size_t length = (std::size(longest_entries) - 1) * sep_length;
    for (const std::string_view entry : longest_entries)
        length += entry.size();
    return length;
}
// Against the buffer sizes that the header names: one byte more, for the zero.
static_assert(longest_length(1) + 1 == CANTEXT_ERROR_TEXT_SIZE);
// 465 + 9 * 2 + 1 = 484 bytes for a separator such as "\n\t".
static_assert(longest_length(2) + 1 == CANTEXT_ERROR_TEXT_SIZE_FOR(2));
static_assert(longest_length(0) + 1 == CANTEXT_ERROR_TEXT_SIZE_FOR(0));

// Builds the text itself where longest_length() only counts it, so the tests can compare content
// as well as length.
std::string longest_text(const std::string &sep)
{
    std::string text;
    // An empty `text` marks the first entry, the one without a separator before it.
    for (const std::string_view entry : longest_entries)
        text += (text.empty() ? "" : sep) + std::string(entry);
    return text;
}

TEST(ErrorFrameSize, LongestDescription)
{
    // Separators of 0 to 3 characters, for texts of 465, 474, 483 and 492.
    for (const char *sep : {"", ",", "\n\t", " | "}) {
        const std::string expected = longest_text(sep);
        // The literal 465 checks the table against a number that is not computed from it.
        ASSERT_EQ(expected.size(), 465 + 9 * std::strlen(sep));
        ASSERT_EQ(expected.size(), longest_length(std::strlen(sep)));
        // 466 + 9 * strlen(sep) bytes hold it whole; one byte less cuts it.
        EXPECT_EQ(describe(longest, sep, expected.size() + 1), expected) << "sep \"" << sep << "\"";
        // The one character lost is the closing brace of the counters.
        EXPECT_EQ(describe(longest, sep, expected.size()), expected.substr(0, expected.size() - 1));
    }
    // A null separator counts as one character: 465 + 9 = 474, plus the zero.
    EXPECT_EQ(describe(longest, nullptr, 475)->size(), 474u);
    EXPECT_EQ(describe(longest, "\n\t", 484)->size(), 483u);
    // The named sizes hold it to their last byte.
    EXPECT_EQ(describe(longest, nullptr, CANTEXT_ERROR_TEXT_SIZE), longest_text(","));
    EXPECT_EQ(describe(longest, "\n\t", CANTEXT_ERROR_TEXT_SIZE_FOR(2)), longest_text("\n\t"));
}

TEST(ErrorFrameSize, SmallBuffersHoldThePrefix)
{
    // The whole text has 36 characters, so 37 bytes hold it and 36 drop the last brace. 19 bytes
    // end right before the opening brace, 1 byte has room for the zero alone, and 0 bytes take
    // nothing.
    const struct can_frame cf = error_frame(0x20000004, {0, 0x04});
    EXPECT_EQ(describe(cf, nullptr, 37), "controller-problem{rx-error-warning}");
    EXPECT_EQ(describe(cf, nullptr, 36), "controller-problem{rx-error-warning");
    EXPECT_EQ(describe(cf, nullptr, 19), "controller-problem");
    EXPECT_EQ(describe(cf, nullptr, 1), "");
    EXPECT_EQ(describe(cf, nullptr, 0), std::nullopt);
}

// At every size from 0 to one past the whole text, the buffer holds the
// text's first size - 1 characters and a zero, and nothing after it changes.
TEST(ErrorFrameSize, EveryCutIsAnExactPrefix)
{
    struct Case {
        struct can_frame frame;
        const char *sep;
    };
    // Between them the cuts fall inside names, numbers, braces and separators. 0x2000020E joins
    // three classes with details to counters of two and three digits, and the third frame starts
    // with its separator.
    const Case cases[] = {
        {error_frame(0x20000004, {0, 0x04}), nullptr},
        {error_frame(0x2000020E, {9, 0x15, 0x84, 0x18, 0, 0, 12, 200}), "\n\t"},
        {error_frame(0x20000200, {0, 0, 0, 0, 0, 0, 1, 2}), "; "},
        {error_frame(0x20000140), ""},
        {longest, nullptr},
        {longest, "\n\t"},
    };
    for (const Case &c : cases) {
        // The default buffer of 1024 bytes is larger than the longest text here, 483 characters,
        // so this one is not cut.
        const std::optional<std::string> whole = describe(c.frame, c.sep);
        ASSERT_TRUE(whole.has_value());
        for (std::size_t size = 0; size <= whole->size() + 1; ++size) {
            const std::optional<std::string> cut = describe(c.frame, c.sep, size);
            // Size 0 needs its own branch: size - 1 would wrap around and substr() would return
            // the whole text.
            if (size == 0) {
                EXPECT_EQ(cut, std::nullopt) << "size 0 stored something";
                continue;
            }
            EXPECT_EQ(cut, whole->substr(0, size - 1)) << "size " << size;
        }
    }
}

// ---------------------------------------------------------------------------
// Records

// The frame sits alone on the heap, so AddressSanitizer sees a read past its
// 16 bytes.
TEST(ErrorFrameRecord, ReadsOnlyTheClassicRecord)
{
    auto frame = std::make_unique<struct can_frame>(error_frame(0x20000088, {0, 0, 0x84, 0x18}));
    frame->can_dlc = 0; // the length byte is not looked at
    char text[128];
    snprintf_can_error_frame(text, sizeof text, frame.get(), nullptr);
    EXPECT_STREQ(text, "protocol-violation{{bit-stuffing-error,error-on-tx}{crc-delimiter}},bus-error");
}

TEST(ErrorFrameRecord, FdRecordDescribesAsItsFirstSixteenBytes)
{
    // Both record types keep the id at offset 0, the length at 4 and the data at 8, so the first
    // sixteen bytes can be described as a classic frame.
    struct canfd_frame fd = {};
    fd.can_id = 0x20000006;
    // The length, the flags and the data from byte 8 on are set to values that must leave no trace
    // in the text.
    fd.len = CANFD_MAX_DLEN;
    fd.flags = 0xFF;
    fd.data[0] = 3;
    fd.data[1] = 0x11;
    fd.data[7] = 9;
    for (int i = CAN_MAX_DLEN; i < CANFD_MAX_DLEN; ++i)
        fd.data[i] = 0xFF;
    char text[128];
    snprintf_can_error_frame(text, sizeof text, &fd, " ");
    // 0x11 is 0x01 (rx-overflow) plus 0x10 (rx-error-passive). Byte 7 is the rx counter, so the tx
    // counter beside it reads 0.
    EXPECT_STREQ(text,
                 "lost-arbitration{at bit 3} controller-problem{rx-overflow,rx-error-passive} "
                 "error-counter-tx-rx{{0}{9}}");
}

} // namespace

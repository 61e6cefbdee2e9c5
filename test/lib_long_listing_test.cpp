// The long, column-aligned frame listing.

#include "echoprobe/lib.h"
#include "frame_builder.h"
#include "support/case_name.h"
#include "support/memory_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Neither a blank nor zero, so list() can tell the blanked head, the terminator and untouched
// bytes apart.
constexpr char marker = '\x5A';
// Callers need this many bytes however short the line is. A static_assert further down ties the
// number to CANTEXT_LISTING_MIN_SIZE.
constexpr std::size_t always_written = 15;

// Lists into a buffer filled with a marker. Checks that the line is
// zero-terminated and that nothing was stored after its zero but the blank
// head of 15 bytes.
std::string list(const struct canfd_frame &cf, int view, int maxdlen)
{
    // The longest line takes 592 bytes with its zero, which leaves over 100 marked bytes to catch
    // stray stores.
    std::array<char, 700> buf;
    buf.fill(marker);
    sprint_long_canframe(buf.data(), &cf, view, maxdlen);
    const std::size_t end = strnlen(buf.data(), buf.size());
    EXPECT_LT(end, buf.size()) << "no terminating zero";
    // The line "123   [0] " has its zero at index 10, so bytes 11 to 14 must be blanks and those
    // from 15 on must still hold the marker.
    for (std::size_t i = end + 1; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], i < always_written ? ' ' : marker) << "stray store at " << i;
    return std::string(buf.data(), end);
}

std::string blanks(std::size_t count)
{
    return std::string(count, ' ');
}

// A hex byte takes three columns with its blank, so five absent bytes make 15 and the fixed gap 3
// more. In bits the same gap is 5 * 9 + 3 = 48. The zero byte shows as a dot. This string must be
// defined above listing_cases, which copies it during dynamic initialization in order of
// definition.
const std::string hi_chars = blanks(18) + "'Hi.'";

struct ListingCase {
    const char *what;
    Frame frame;
    // LISTING_* bits joined by or; 0 gives plain hex.
    int view;
    // 8 selects the classic length field "[3]"; other values select the two-digit FD form "[03]".
    // It also caps the number of bytes shown.
    int maxdlen;
    std::string line;
};

// Has no flag bits and fits 11 bits, so it prints as three digits.
constexpr canid_t std_id = 0x123;
// The array behind a namespace-scope initializer_list lives as long as the list itself, so the
// rows below can use it.
const std::initializer_list<int> hi = {0x48, 0x69, 0x00};
// Byte 1 is 0x04, which the stream tests see described as rx-error-warning.
const std::initializer_list<int> error_data = {0x00, 0x04, 0, 0, 0, 0, 0, 0};
// Twelve bytes, past the limit of eight up to which a line gets a tail.
const std::initializer_list<int> a_to_l = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                                           0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C};
// Eight bytes fill the data columns, so only the fixed gap of three blanks stands before the tail.
const std::string error_line = "20000004   [8]  00 04 00 00 00 00 00 00   ERRORFRAME";

// The length shown is the frame's, cut to maxdlen and raised to 0 for a negative one. Flags are
// masked out of the identifier, except that an error frame keeps its error flag: 0xBFFFFFFF prints
// as 3FFFFFFF. The tail pads for absent bytes up to eight: an error frame of one byte in bits has
// 7 * 9 + 3 = 66 blanks. In the classic form a remote request replaces data and tail, even on an
// error frame.
const ListingCase listing_cases[] = {
    // One standard frame under each option.
    {"no options", {std_id, 3, hi}, 0, 8, "123   [3]  48 69 00"},
    {"chars", {std_id, 3, hi}, LISTING_CHARS, 8, "123   [3]  48 69 00" + hi_chars},
    {"bits", {std_id, 3, hi}, LISTING_BITS, 8, "123   [3]  01001000 01101001 00000000"},
    {"bits and chars", {std_id, 3, hi}, LISTING_BITS | LISTING_CHARS, 8,
     "123   [3]  01001000 01101001 00000000" + blanks(48) + "'Hi.'"},
    {"reversed", {std_id, 3, hi}, LISTING_REVERSED, 8, "123   [3]  00`69`48"},
    {"reversed and chars", {std_id, 3, hi}, LISTING_REVERSED | LISTING_CHARS, 8,
     "123   [3]  00`69`48" + blanks(18) + "`.iH`"},
    {"reversed and bits", {std_id, 3, hi}, LISTING_REVERSED | LISTING_BITS, 8,
     "123   [3]  00000000`01101001`01001000"},
    {"aligned", {std_id, 3, hi}, LISTING_ALIGN_STD_ID, 8, "     123   [3]  48 69 00"},
    {"aligned and chars", {std_id, 3, hi}, LISTING_ALIGN_STD_ID | LISTING_CHARS, 8,
     "     123   [3]  48 69 00" + hi_chars},
    {"error text option changes no line", {std_id, 3, hi}, LISTING_ERROR_TEXT | LISTING_CHARS, 8,
     "123   [3]  48 69 00" + hi_chars},
    {"other option bits are ignored", {std_id, 3, hi}, ~0x1F | LISTING_CHARS, 8,
     "123   [3]  48 69 00" + hi_chars},

    // Kinds of frames and their identifier masks.
    {"extended", {0x80012345, 3, hi}, LISTING_CHARS, 8, "00012345   [3]  48 69 00" + hi_chars},
    {"extended mask", {0x9FFFFFFF, 0, {}}, 0, 8, "1FFFFFFF   [0] "},
    {"standard mask", {0x00000FFF, 0, {}}, 0, 8, "7FF   [0] "},
    {"aligned option leaves extended frames", {0x80012345, 0, {}}, LISTING_ALIGN_STD_ID, 8,
     "00012345   [0] "},
    {"remote request", {0x40000123, 3, hi}, LISTING_CHARS, 8, "123   [3]  remote request"},
    {"extended remote request", {0xC0012345, 0, {}}, 0, 8, "00012345   [0]  remote request"},
    {"aligned remote request", {0x40000123, 3, hi}, LISTING_ALIGN_STD_ID | LISTING_BITS, 8,
     "     123   [3]  remote request"},
    {"remote request flag untested in FD form", {0x40000123, 3, hi}, LISTING_CHARS, 64,
     "123  [03]  48 69 00" + hi_chars},
    {"error frame", {0x20000004, 8, error_data}, 0, 8, error_line},
    {"error frame never gets chars", {0x20000004, 8, error_data}, LISTING_CHARS, 8, error_line},
    {"error frame hides the extended flag", {0xA0000004, 8, error_data}, 0, 8, error_line},
    {"error frame mask", {0xBFFFFFFF, 0, {}}, 0, 8, "3FFFFFFF   [0]" + blanks(28) + "ERRORFRAME"},
    {"error frame remote request", {0x60000004, 8, error_data}, 0, 8,
     "20000004   [8]  remote request"},
    {"error frame without data", {0x20000004, 0, {}}, 0, 8,
     "20000004   [0]" + blanks(28) + "ERRORFRAME"},
    {"error frame in bits", {0x20000004, 1, {0x81}}, LISTING_BITS, 8,
     "20000004   [1]  10000001" + blanks(66) + "ERRORFRAME"},
    {"error frame reversed", {0x20000004, 2, {0x01, 0x02}}, LISTING_REVERSED | LISTING_CHARS, 8,
     "20000004   [2]  02`01" + blanks(21) + "ERRORFRAME"},
    {"error frame in FD form", {0x20000004, 8, error_data}, 0, 64,
     "20000004  [08]  00 04 00 00 00 00 00 00   ERRORFRAME"},
    {"error frame of 9 bytes has no tail", {0x20000004, 9, {0, 4, 0, 0, 0, 0, 0, 0, 0x99}}, 0, 64,
     "20000004  [09]  00 04 00 00 00 00 00 00 99"},

    // Lengths and the character field.
    {"no data", {std_id, 0, {}}, 0, 8, "123   [0] "},
    {"no data, chars", {std_id, 0, {}}, LISTING_CHARS, 8, "123   [0]" + blanks(28) + "''"},
    {"length above 8 shows 8 bytes", {std_id, 9, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}},
     LISTING_CHARS, 8, "123   [8]  41 42 43 44 45 46 47 48   'ABCDEFGH'"},
    {"printable limits", {0x7FF, 8, {0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x1F, 0x30, 0x61}}, LISTING_CHARS,
     8, "7FF   [8]  20 7E 7F 80 FF 1F 30 61   ' ~....0a'"},
    {"every bit value", {std_id, 2, {0xA5, 0x3C}}, LISTING_BITS, 8, "123   [2]  10100101 00111100"},

    // The FD form of the length field.
    {"FD, 12 bytes, no chars", {std_id, 12, a_to_l}, LISTING_CHARS, 64,
     "123  [12]  41 42 43 44 45 46 47 48 49 4A 4B 4C"},
    {"FD, 12 bytes reversed", {std_id, 12, a_to_l}, LISTING_CHARS | LISTING_REVERSED, 64,
     "123  [12]  4C`4B`4A`49`48`47`46`45`44`43`42`41"},
    {"FD, 3 bytes, chars at the classic column", {std_id, 3, hi}, LISTING_CHARS, 64,
     "123  [03]  48 69 00" + hi_chars},
    {"FD, aligned", {std_id, 3, hi}, LISTING_CHARS | LISTING_ALIGN_STD_ID, 64,
     "     123  [03]  48 69 00" + hi_chars},
    {"FD, no data", {std_id, 0, {}}, 0, 64, "123  [00] "},
    {"other maximum is the FD form", {std_id, 8, {0x41, 0x42, 0x43, 0x44, 0x45}}, LISTING_CHARS, 4,
     "123  [04]  41 42 43 44" + blanks(15) + "'ABCD'"},
    {"maximum 0", {std_id, 3, hi}, LISTING_CHARS, 0, "123  [00]" + blanks(28) + "''"},
    {"negative maximum counts as 0", {std_id, 3, hi}, 0, -1, "123  [00] "},
    {"most negative maximum", {std_id, 3, hi}, 0, INT_MIN, "123  [00] "},
};

// The view as its option names, CHARS|BITS, and any other bits in hex.
void print_view(std::ostream &os, int view)
{
    struct Option {
        int bit;
        const char *name;
    };
    // Stays empty until something is written, so no "|" leads the list.
    const char *gap = "";
    // Unsigned, so that a negative view such as ~0x1F can be masked and printed in hex as plain
    // bits.
    auto rest = static_cast<std::uint32_t>(view);
    // Naming Option in the first element lets the compiler deduce the list's type; the other
    // elements can then be bare braces.
    for (const Option option : {Option{LISTING_CHARS, "CHARS"}, {LISTING_BITS, "BITS"},
                                {LISTING_REVERSED, "REVERSED"}, {LISTING_ERROR_TEXT, "ERROR_TEXT"},
                                {LISTING_ALIGN_STD_ID, "ALIGN_STD_ID"}})
        if ((view & option.bit) != 0) {
            os << gap << option.name;
            gap = "|";
            // What is left after the loop are the bits that no name covers.
            rest &= ~static_cast<std::uint32_t>(option.bit);
        }
    if (rest != 0)
        os << gap << hex_word{rest};
    // View 0 has written nothing up to here, and an empty field would be hard to read in a failure
    // message.
    if (view == 0)
        os << 0;
}

// Has to stay in the namespace of ListingCase, where GoogleTest looks it up by argument type.
void PrintTo(const ListingCase &c, std::ostream *os)
{
    *os << literal{c.what} << ": " << c.frame << ", view ";
    print_view(*os, c.view);
    *os << ", max " << c.maxdlen;
}

class LongListing : public testing::TestWithParam<ListingCase> {};

TEST_P(LongListing, Line)
{
    const ListingCase &c = GetParam();
    // list() also checks the terminator and stray stores, so each row tests these besides the
    // text.
    EXPECT_EQ(list(make_frame(c.frame), c.view, c.maxdlen), c.line);
}

// ValuesIn() copies the rows, which have to be initialized by then; the order of definition sees
// to that.
INSTANTIATE_TEST_SUITE_P(Cases, LongListing, testing::ValuesIn(listing_cases), CaseName());

// The tail stands at one column whatever the number of bytes up to 8.
TEST(LongListingColumns, TailColumnIsFixed)
{
    struct Form {
        canid_t id;
        int view;
        // Index of the tail's first character, the opening quote.
        std::size_t column;
    };
    // A three-digit id, three blanks, "[n]" and a blank make 10 columns; eight bytes of three
    // columns and the gap of three make 37. An eight-column identifier adds 5, and bits add 8 * 6
    // = 48. The FD form has one blank less and one digit more, so its columns are the same.
    for (const Form form : {Form{0x123, 0, 37}, {0x80000123, 0, 42}, {0x123, LISTING_BITS, 85},
                            {0x123, LISTING_ALIGN_STD_ID | LISTING_BITS, 90}})
        for (int maxdlen : {8, 64})
            for (int n = 0; n <= CAN_MAX_DLEN; ++n) {
                const std::string chars =
                    list(counting_frame(form.id, n), form.view | LISTING_CHARS, maxdlen);
                const std::string error =
                    list(counting_frame(form.id | CAN_ERR_FLAG, n), form.view, maxdlen);
                EXPECT_EQ(chars.find('\''), form.column) << chars;
                // One character per byte plus the two quotes.
                EXPECT_EQ(chars.size(), form.column + static_cast<std::size_t>(n) + 2) << chars;
                EXPECT_EQ(error.find("ERRORFRAME"), error.size() - 10) << error;
                // An error frame prints an eight-digit identifier whatever the form, so its tail
                // starts at 42, or at 90 in bits. The last 10 are the length of "ERRORFRAME".
                EXPECT_EQ(error.size(), 42 + (form.view & LISTING_BITS ? 48 : 0) + 10) << error;
            }
}

// The longest lines, column by column, against the buffer sizes that the
// header names (one byte more, for the zero): an 8-digit identifier and the
// length field, "1FFFFFFF   [8]  ", then the bytes, in bits 8 digits each and
// a blank or "`" between; with maxdlen 8, three blanks and a 10-column tail,
// "'........'" or "ERRORFRAME".
constexpr std::size_t wide_head = 16;
constexpr std::size_t classic_bytes = CAN_MAX_DLEN;
constexpr std::size_t fd_bytes = CANFD_MAX_DLEN;
// 16 + 64 + 7 + 3 + 10 = 100, with 7 separators between eight bytes.
constexpr std::size_t longest_classic_line = wide_head + classic_bytes * 8 + 7 + 3 + 10;
// 16 + 512 + 63 = 591. Lines of more than eight bytes have no tail to add.
constexpr std::size_t longest_fd_line = wide_head + fd_bytes * 8 + 63;
// 16 + 128 + 63 = 207.
constexpr std::size_t longest_fd_hex_line = wide_head + fd_bytes * 2 + 63;
static_assert(longest_classic_line + 1 == CANTEXT_LISTING_SIZE);
static_assert(longest_fd_line + 1 == CANTEXT_LISTING_FD_SIZE);
static_assert(longest_fd_hex_line + 1 == CANTEXT_LISTING_FD_HEX_SIZE);
// Ties the blank head that list() accepts to the smallest buffer the header allows.
static_assert(always_written == CANTEXT_LISTING_MIN_SIZE);

TEST(LongListingSizes, LongestClassicLinesHave100Characters)
{
    // All 29 identifier bits are set, for eight digits. The data bytes count up from 0xC0.
    const struct canfd_frame cf = counting_frame(0x80000000 | CAN_EFF_MASK, CAN_MAX_DLEN);
    const std::string chars =
        list(cf, LISTING_BITS | LISTING_CHARS | LISTING_REVERSED, CAN_MAX_DLEN);
    EXPECT_EQ(chars.size(), 100u);
    EXPECT_EQ(chars.size(), longest_classic_line);
    // Reversed, the last byte 0xC7 comes first: 11000111, with "`" as its separator.
    EXPECT_EQ(chars.substr(0, 25), "1FFFFFFF   [8]  11000111`");
    // None of the bytes 0xC0 to 0xC7 is printable, so the field is eight dots; reversed lines
    // quote it with "`".
    EXPECT_EQ(chars.substr(90), "`........`");
    const std::string error =
        list(counting_frame(0xBFFFFFFF, CAN_MAX_DLEN), LISTING_BITS, CAN_MAX_DLEN);
    EXPECT_EQ(error.size(), 100u);
    EXPECT_EQ(error.size(), longest_classic_line);
    EXPECT_EQ(error.substr(0, 25), "3FFFFFFF   [8]  11000000 ");
}

TEST(LongListingSizes, LongestFdLinesHave591CharactersWithBits)
{
    // A length byte past 64 shows 64 bytes: the record's all.
    const struct canfd_frame cf = counting_frame(0x80000000 | CAN_EFF_MASK, 200);
    const std::string bits = list(cf, LISTING_BITS | LISTING_CHARS, CANFD_MAX_DLEN);
    // An ASSERT, because substr() further down would throw if the line were shorter than the
    // offset.
    ASSERT_EQ(bits.size(), 591u);
    EXPECT_EQ(bits.size(), longest_fd_line);
    EXPECT_EQ(bits.substr(0, 25), "1FFFFFFF  [64]  11000000 ");
    // The 64th byte is 0xC0 + 63 = 0xFF.
    EXPECT_EQ(bits.substr(bits.size() - 9), " 11111111");
    // The two extra options add nothing here: 64 bytes get no character field and an extended
    // identifier already fills eight columns.
    const std::string hex = list(cf, LISTING_CHARS | LISTING_ALIGN_STD_ID, CANFD_MAX_DLEN);
    ASSERT_EQ(hex.size(), 207u);
    EXPECT_EQ(hex.size(), longest_fd_hex_line);
    EXPECT_EQ(hex.substr(hex.size() - 6), " FE FF");
}

// Buffers of exactly the named sizes, alone on the heap so that
// AddressSanitizer sees a store past them, hold the longest lines to the last byte.
TEST(LongListingSizes, NamedSizesHoldTheLongestLines)
{
    struct Case {
        std::size_t size;
        canid_t id;
        int view;
        int maxdlen;
    };
    // Each row pairs a named size with a frame and view that fill it. CANTEXT_LISTING_SIZE appears
    // twice, since both the character field and "ERRORFRAME" reach 100 characters.
    for (const Case &c : {Case{CANTEXT_LISTING_SIZE, 0x80000000 | CAN_EFF_MASK,
                               LISTING_BITS | LISTING_CHARS | LISTING_REVERSED, CAN_MAX_DLEN},
                          Case{CANTEXT_LISTING_SIZE, 0xBFFFFFFF, LISTING_BITS, CAN_MAX_DLEN},
                          Case{CANTEXT_LISTING_FD_SIZE, 0x80000000 | CAN_EFF_MASK,
                               LISTING_BITS | LISTING_CHARS, CANFD_MAX_DLEN},
                          Case{CANTEXT_LISTING_FD_HEX_SIZE, 0x80000000 | CAN_EFF_MASK,
                               LISTING_CHARS, CANFD_MAX_DLEN}}) {
        const struct canfd_frame cf = counting_frame(c.id, c.maxdlen);
        // The vector starts out as zeros, so strlen() gives size - 1 only if the line reaches the
        // last byte but one.
        std::vector<char> line(c.size);
        sprint_long_canframe(line.data(), &cf, c.view, c.maxdlen);
        EXPECT_EQ(std::strlen(line.data()), line.size() - 1) << "a buffer of " << c.size;
    }
}

TEST(LongListingSizes, MaximumAbove64CountsAs64)
{
    // A length byte of 255 leaves the cut to 64 bytes to the function; a shorter frame would hide
    // a maximum that is too large.
    const struct canfd_frame cf = counting_frame(0x123, 255);
    const std::string line = list(cf, LISTING_BITS, CANFD_MAX_DLEN);
    for (int maxdlen : {65, 100, 255, INT_MAX})
        EXPECT_EQ(list(cf, LISTING_BITS, maxdlen), line) << "maxdlen " << maxdlen;
}

// A classic record, alone on the heap so that AddressSanitizer sees any read
// past its 16 bytes, listed as a C caller passes it and through the overload.
TEST(LongListingClassic, ReadsOnlyTheSixteenBytesOfAClassicRecord)
{
    // make_unique() zeroes the record, so its padding fields do not carry stray values.
    auto frame = std::make_unique<struct can_frame>();
    frame->can_id = 0x123;
    frame->can_dlc = 8;
    std::memcpy(frame->data, "ABCDEFGH", 8);
    const std::string line = "123   [8]  41 42 43 44 45 46 47 48   'ABCDEFGH'";
    // 100 characters and the zero, enough for the longest classic line.
    char text[101];
    // The cast works because id, length and data have the same offsets in both records, and
    // maxdlen 8 keeps the reads within the eight data bytes present.
    sprint_long_canframe(text, reinterpret_cast<const struct canfd_frame *>(frame.get()),
                         LISTING_CHARS, CAN_MAX_DLEN);
    EXPECT_EQ(text, line);
    sprint_long_canframe(text, frame.get(), LISTING_CHARS, CAN_MAX_DLEN);
    EXPECT_EQ(text, line);

    char fd_text[592];
    frame->can_dlc = 64; // the FD form finds zeros past the record, not its neighbours
    // Goes through the can_frame overload; the cast used above with a maximum of 64 would read 56
    // bytes past the record.
    sprint_long_canframe(fd_text, frame.get(), 0, CANFD_MAX_DLEN);
    std::string zeros;
    for (int i = 8; i < CANFD_MAX_DLEN; ++i)
        zeros += " 00";
    EXPECT_EQ(fd_text, "123  [64]  41 42 43 44 45 46 47 48" + zeros);
}

// ---------------------------------------------------------------------------
// Stream printer

std::string flist(const struct canfd_frame &cf, const char *eol, int view, int maxdlen)
{
    // close() hands back what was written, so it has to follow the print call.
    memory_stream stream;
    fprint_long_canframe(stream.file, &cf, eol, view, maxdlen);
    return stream.close();
}

// Its plain listing is error_line, which lets the stream tests look only at what follows the line.
const struct canfd_frame rx_warning = make_frame({0x20000004, 8, error_data});

TEST(LongListingStream, WritesTheLineAndTheLineEnd)
{
    const struct canfd_frame cf = make_frame({std_id, 3, hi});
    EXPECT_EQ(flist(cf, "\n", LISTING_CHARS, CAN_MAX_DLEN),
              "123   [3]  48 69 00" + hi_chars + "\n");
    // A null line end adds nothing.
    EXPECT_EQ(flist(cf, nullptr, 0, CANFD_MAX_DLEN), "123  [03]  48 69 00");
    // LISTING_ERROR_TEXT has no effect on a frame without the error flag; the next expectation
    // shows that an error frame without the option gets just its line.
    EXPECT_EQ(flist(cf, "\r\n", LISTING_ERROR_TEXT, CAN_MAX_DLEN), "123   [3]  48 69 00\r\n");
    EXPECT_EQ(flist(rx_warning, "\n", LISTING_CHARS, CAN_MAX_DLEN), error_line + "\n");
    const struct canfd_frame longest = counting_frame(0x80000000 | CAN_EFF_MASK, CANFD_MAX_DLEN);
    EXPECT_EQ(flist(longest, "", LISTING_BITS, CANFD_MAX_DLEN).size(), 591u);
}

TEST(LongListingStream, DescribesErrorFramesBeneathTheLine)
{
    struct Case {
        const char *what;
        struct canfd_frame frame;
        const char *eol;
        std::string text;
    };
    // The text is the line, "\n\t", the description with "\n\t" between its entries, then the line
    // end. The break before the description is fixed and does not follow `eol`, as the "|" row
    // shows. It is written even when there is nothing to describe, and a remote request flag does
    // not suppress the description.
    const Case cases[] = {
        {"one entry", rx_warning, "\n", error_line + "\n\tcontroller-problem{rx-error-warning}\n"},
        {"no line end", rx_warning, nullptr,
         error_line + "\n\tcontroller-problem{rx-error-warning}"},
        {"an entry a line", make_frame({0x20000204, 8, {0, 0x08, 0, 0, 0, 0, 96, 0}}), "\n",
         "20000204   [8]  00 08 00 00 00 00 60 00   ERRORFRAME"
         "\n\tcontroller-problem{tx-error-warning}\n\terror-counter-tx-rx{{96}{0}}\n"},
        {"remote request flag too", make_frame({0x60000040, 0, {}}), "|",
         "20000040   [0]  remote request\n\tbus-off|"},
        {"nothing to describe", make_frame({0x20000000, 8, {}}), "\n",
         "20000000   [8]  00 00 00 00 00 00 00 00   ERRORFRAME\n\t\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(flist(c.frame, c.eol, LISTING_ERROR_TEXT, CAN_MAX_DLEN), c.text) << c.what;
}

TEST(LongListingStream, RefusedErrorClassGetsAnEmptyDescription)
{
    // Class bit 0x400 is unknown. snprintf_can_error_frame() leaves its buffer untouched for such
    // a class, yet the output must hold an empty description and not leftover bytes.
    const struct canfd_frame cf = make_frame({0x20000400, 0, {}});
    testing::internal::CaptureStderr();
    const std::string text = flist(cf, "\n", LISTING_ERROR_TEXT, CAN_MAX_DLEN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error class 0x400 is invalid\n");
    EXPECT_EQ(text, "20000400   [0]" + blanks(28) + "ERRORFRAME\n\t\n");
}

TEST(LongListingStream, LongestDescriptionFitsBeneathTheLongestLine)
{
    // Every class with its longest detail, counters 255, and 64 bytes in bits.
    const struct canfd_frame cf =
        make_frame({0x200001FF, CANFD_MAX_DLEN, {255, 0x7F, 0xFF, 0x13, 0, 0, 255, 255}});
    const std::string text = flist(cf, nullptr, LISTING_ERROR_TEXT | LISTING_BITS, CANFD_MAX_DLEN);
    // The line in bits, "\n\t", and a description of 465 + 9 * 2 = 483 characters. An ASSERT,
    // since substr(593) would throw on a shorter text.
    ASSERT_EQ(text.size(), 591u + 2 + 483);
    EXPECT_EQ(text.substr(0, 25), "200001FF  [64]  11111111 ");
    // 591 + 2 skips the line and the break after it.
    const std::string description = text.substr(593);
    const std::string first = "tx-timeout\n\tlost-arbitration{at bit 255}\n\tcontroller-problem{";
    // The counters come last, so finding them whole at the end shows that the description was not
    // cut.
    const std::string last = "\n\terror-counter-tx-rx{{255}{255}}";
    EXPECT_EQ(description.substr(0, first.size()), first);
    EXPECT_EQ(description.substr(description.size() - last.size()), last);
}

TEST(LongListingStream, CanFrameOverload)
{
    // Zeroed, so the length is 0 and the tail follows 28 blanks: one after "[0]", 24 for absent
    // bytes and the gap of 3.
    struct can_frame frame = {};
    frame.can_id = 0x20000040;
    memory_stream stream;
    // Takes the classic record without a cast and must give the same line, description and line
    // end as the FD version.
    fprint_long_canframe(stream.file, &frame, "|", LISTING_ERROR_TEXT, CAN_MAX_DLEN);
    EXPECT_EQ(stream.close(), "20000040   [0]" + blanks(28) + "ERRORFRAME\n\tbus-off|");
}

} // namespace

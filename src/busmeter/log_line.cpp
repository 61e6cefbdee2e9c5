// busmeter: splitting a log into lines, and reading one line.

#include "log_line.h"

#include "echoprobe/lib.h"
#include "frame_memo.h"
#include "options.h"
#include "usual_text.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace busmeter {

namespace {

// The seconds of a timestamp: ten digits, up to what nanoseconds since the
// epoch hold in 64 bits (the year 2262).
constexpr int MAX_SECOND_DIGITS = 10;
constexpr std::uint64_t MAX_SECONDS = INT64_MAX / 1000000000 - 1;
constexpr int MAX_FRACTION_DIGITS = 9;

// Control bytes other than a tab, and DEL, are no text. Eight bytes at a
// time: a word with a byte below 0x20 or a DEL is looked at byte by byte,
// which only a line with a tab (or a fault) needs.
bool byte_is_binary(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

// A word with a byte below 0x20 (of those below 0x80) or a DEL.
std::uint64_t suspect_bytes(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const std::uint64_t low = (word - ones * 0x20) & ~word & highs;
    const std::uint64_t del = word ^ (ones * 0x7F);
    return low | ((del - ones) & ~del & highs);
}

bool has_binary_words(const char *line, std::size_t length)
{
    if (length < 8) {
        for (std::size_t i = 0; i < length; ++i)
            if (byte_is_binary(static_cast<unsigned char>(line[i])))
                return true;
        return false;
    }
    // Whole words, the last one overlapping the one before: no byte loop.
    for (std::size_t i = 0;; i += 8) {
        const std::size_t at = i + 8 <= length ? i : length - 8;
        std::uint64_t word;
        std::memcpy(&word, line + at, sizeof word);
        if (suspect_bytes(word))
            for (std::size_t j = at; j < at + 8; ++j)
                if (byte_is_binary(static_cast<unsigned char>(line[j])))
                    return true;
        if (at + 8 >= length)
            return false;
    }
}

// Binary bytes in [from, end), of the line that starts at line, nothing before
// it read. Sixteen bytes at a time where the line has sixteen up to end, the
// last block ending at end (its bytes before from masked off), as the field
// search does; else in words.
bool has_binary(const char *line, const char *from, const char *end)
{
#ifdef __SSE2__
    if (end - line >= 16) {
        const auto binary_at = [](const char *at) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            // Compared as signed bytes: 0x00 to 0x1F, not 0x80 and above.
            const __m128i control = _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(0x20), block),
                                                  _mm_cmpgt_epi8(block, _mm_set1_epi8(-1)));
            const __m128i tab = _mm_cmpeq_epi8(block, _mm_set1_epi8('\t'));
            const __m128i del = _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F));
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(tab, control), del)));
        };
        for (; end - from >= 16; from += 16)
            if (binary_at(from))
                return true;
        if (from == end)
            return false;
        const char *last = end - 16;
        return (binary_at(last) >> (from - last)) != 0;
    }
#else
    (void)line;
#endif
    return has_binary_words(from, static_cast<std::size_t>(end - from));
}

constexpr std::int64_t FRACTION_SCALE[MAX_FRACTION_DIGITS + 1] = {
    1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// Eight bytes as a word with the first of them in its lowest byte, on any
// host: the scans below find the first byte of a kind by the lowest bit set.
std::uint64_t load_word(const char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The high bit of each byte of the word that is no decimal digit. Computed
// on the low seven bits, so that no carry crosses into the next byte, and a
// byte of 0x80 or above counts as no digit by its own high bit.
std::uint64_t non_digits(std::uint64_t word)
{
    const std::uint64_t low7 = word & ~HIGHS;
    const std::uint64_t above_nine = low7 + ONES * (0x80 - 0x3A); // high bit: >= 0x3A
    const std::uint64_t from_zero = (low7 | HIGHS) - ONES * 0x30; // high bit: >= 0x30
    return (above_nine | ~from_zero | word) & HIGHS;
}

// The value of eight digits, the first in the lowest byte.
std::uint64_t eight_digits(std::uint64_t word)
{
    word -= ONES * '0';
    word = word * 10 + (word >> 8);
    word = (((word & 0x000000FF000000FFu) * 0x000F424000000064u) +
            (((word >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >> 32;
    return word;
}

constexpr std::uint64_t POWERS_OF_TEN[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                           100000000};

// Up to max decimal digits at p, before end, into *value; returns how many
// there were, or max + 1 when there are more. Eight at a time while eight
// bytes are there to be read.
int read_digits(const char *p, const char *end, int max, std::uint64_t *value)
{
    std::uint64_t sum = 0;
    int count = 0;
    while (end - p >= 8 && count <= max) {
        const std::uint64_t word = load_word(p);
        const std::uint64_t stops = non_digits(word);
        const int digits = stops ? __builtin_ctzll(stops) / 8 : 8;
        if (digits > 0) {
            // The digits moved to the top, zeros ('0') shifted in below.
            const std::uint64_t top =
                digits == 8 ? word : (word << (8 * (8 - digits))) | (ONES * '0' >> (8 * digits));
            sum = sum * POWERS_OF_TEN[digits] + eight_digits(top);
        }
        count += digits;
        p += digits;
        if (digits < 8) {
            *value = sum;
            return count <= max ? count : max + 1;
        }
    }
    while (p < end && *p >= '0' && *p <= '9' && count <= max) {
        sum = sum * 10 + static_cast<unsigned>(*p++ - '0');
        ++count;
    }
    *value = sum;
    return count <= max ? count : max + 1;
}

// The form most logs hold, "(1700000000.123456)", ten digits and six, read
// in two words; false for any other, which the general reading takes.
bool read_usual_timestamp(const char *p, const char *end, std::int64_t *time_ns)
{
    if (end - p < 20 || p[11] != '.' || p[18] != ')')
        return false;
    const std::uint64_t seconds_word = load_word(p + 1);
    const std::uint64_t fraction_word = load_word(p + 12);
    // Bytes 6 and 7 of the fraction's word are ")" and the byte after it.
    constexpr std::uint64_t LAST_TWO = 0xFFFF000000000000u;
    const std::uint64_t fraction_digits = (fraction_word & ~LAST_TWO) | (ONES * '0' & LAST_TWO);
    if (non_digits(seconds_word) != 0 || non_digits(fraction_digits) != 0 ||
        p[9] < '0' || p[9] > '9' || p[10] < '0' || p[10] > '9')
        return false;
    const std::uint64_t seconds =
        eight_digits(seconds_word) * 100 + static_cast<std::uint64_t>(p[9] - '0') * 10 +
        static_cast<std::uint64_t>(p[10] - '0');
    if (seconds > MAX_SECONDS)
        return false;
    // The two zeros appended make the six digits a hundred times their value.
    const std::uint64_t micro = eight_digits(fraction_digits) / 100;
    *time_ns = static_cast<std::int64_t>(seconds * 1000000000 + micro * 1000);
    return true;
}

// "(seconds.fraction)" at p; the position after ")" or null.
const char *read_timestamp(const char *p, const char *end, std::int64_t *time_ns)
{
    if (read_usual_timestamp(p, end, time_ns))
        return p + 19;
    ++p; // "("
    std::uint64_t seconds;
    const int second_digits = read_digits(p, end, MAX_SECOND_DIGITS, &seconds);
    p += second_digits;
    if (second_digits == 0 || second_digits > MAX_SECOND_DIGITS || seconds > MAX_SECONDS ||
        p == end || *p != '.')
        return nullptr;
    ++p;
    std::uint64_t fraction;
    const int fraction_digits = read_digits(p, end, MAX_FRACTION_DIGITS, &fraction);
    p += fraction_digits;
    if (fraction_digits == 0 || fraction_digits > MAX_FRACTION_DIGITS || p == end || *p != ')')
        return nullptr;
    *time_ns = static_cast<std::int64_t>(seconds) * 1000000000 +
               static_cast<std::int64_t>(fraction) * FRACTION_SCALE[fraction_digits];
    return p + 1;
}

// The first byte c at or after p and before end, or null; of the line that
// starts at line, nothing before it is read. memchr's call costs more than the
// few bytes of a field: sixteen at a time where the line has sixteen bytes up
// to end, the last block ending at end (its bytes before p, looked at
// already, masked off); else eight at a time in the same way.
const char *find_byte(const char *line, const char *p, const char *end, char c)
{
#ifdef __SSE2__
    if (end - line >= 16) {
        const __m128i pattern = _mm_set1_epi8(c);
        const auto hits_at = [&pattern](const char *at) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, pattern)));
        };
        for (; end - p >= 16; p += 16)
            if (const unsigned hits = hits_at(p))
                return p + __builtin_ctz(hits);
        if (p == end)
            return nullptr;
        const char *last = end - 16;
        const unsigned hits = hits_at(last) >> (p - last);
        return hits ? p + __builtin_ctz(hits) : nullptr;
    }
#else
    (void)line;
#endif
    const std::uint64_t pattern = ONES * static_cast<unsigned char>(c);
    if (end - p < 8) {
        for (; p < end; ++p)
            if (*p == c)
                return p;
        return nullptr;
    }
    for (;;) {
        const char *at = end - p >= 8 ? p : end - 8;
        const std::uint64_t x = load_word(at) ^ pattern;
        const std::uint64_t zero = (x - ONES) & ~x & HIGHS;
        if (zero)
            return at + __builtin_ctzll(zero) / 8;
        if (at + 8 >= end)
            return nullptr;
        p += 8;
    }
}

// Every byte of the name (at most 15) printable and no space: 0x21 to 0x7E.
// In words: one with the bytes past a short name made 'A' where the line has
// eight bytes from the name's start (it always does in a log), else two that
// overlap and together cover a name of 8 to 15 bytes.
bool printable_name(const char *name, std::size_t length, const char *end)
{
    const auto printable = [](std::uint64_t word) {
        const std::uint64_t below = (word - ONES * 0x21) & ~word & HIGHS; // < 0x21 (of < 0x80)
        const std::uint64_t above = ((word & ~HIGHS) + ONES * 0x01) | word; // >= 0x7F
        return (below | (above & HIGHS)) == 0;
    };
    if (length < 8) {
        if (end - name >= 8) {
            const std::uint64_t own = (std::uint64_t{1} << (8 * length)) - 1;
            return printable((load_word(name) & own) | (ONES * 'A' & ~own));
        }
        for (std::size_t i = 0; i < length; ++i)
            if (name[i] <= ' ' || static_cast<unsigned char>(name[i]) > 0x7E)
                return false;
        return true;
    }
    return printable(load_word(name)) && printable(load_word(name + length - 8));
}

line_fault read_fields(char *line, std::size_t length, log_record *out, char **text,
                       std::size_t *text_length)
{
    const char *const end = line + length;
    if (line[0] != '(')
        return line_fault::no_timestamp;
    const char *p = read_timestamp(line, end, &out->time_ns);
    if (!p || p == end || *p != ' ')
        return line_fault::bad_timestamp;

    // The name ends at the next space.
    const char *name = p + 1;
    const std::size_t rest = static_cast<std::size_t>(end - name);
    const std::size_t room = rest < MAX_NAME + 1 ? rest : MAX_NAME + 1;
    const char *space = find_byte(line, name, name + room, ' ');
    const char *name_end = space ? space : name + room;
    const auto name_length = static_cast<std::size_t>(name_end - name);
    if (name_length > MAX_NAME)
        return line_fault::long_name;
    if (!printable_name(name, name_length, end))
        return line_fault::bad_interface;
    if (name_length == 0)
        return line_fault::bad_interface;
    if (!space)
        return line_fault::bad_frame; // none at all
    out->name = name;
    out->name_length = name_length;

    // The frame ends at the next space, or with the line.
    char *frame = line + (space + 1 - line);
    const auto frame_room = static_cast<std::size_t>(end - frame);
    char *frame_end = frame + frame_room;
    if (const char *blank = find_byte(line, frame, frame_end, ' '))
        frame_end = frame + (blank - frame);
    // The text after the frame; the frame's own text is looked at when it
    // is parsed.
    if (frame_end != end && has_binary(line, frame_end, end))
        return line_fault::binary;
    *text = frame;
    *text_length = static_cast<std::size_t>(frame_end - frame);
    return line_fault::none;
}

} // namespace

const char *fault_text(line_fault fault)
{
    switch (fault) {
    case line_fault::none:
        return "no fault";
    case line_fault::empty:
        return "empty line";
    case line_fault::too_long:
        return "line too long for a log line";
    case line_fault::binary:
        return "binary bytes";
    case line_fault::no_timestamp:
        return "no timestamp";
    case line_fault::bad_timestamp:
        return "bad timestamp";
    case line_fault::bad_interface:
        return "no interface name";
    case line_fault::long_name:
        return "interface name of 16 bytes or more";
    case line_fault::bad_frame:
        return "bad frame";
    }
    return "?";
}

line_fault read_log_fields(char *line, std::size_t length, log_record *out, char **text,
                           std::size_t *text_length)
{
    if (length > 0 && line[length - 1] == '\r')
        --length;
    if (length == 0)
        return line_fault::empty;
    if (length > MAX_LINE)
        return line_fault::too_long;
    const line_fault fault = read_fields(line, length, out, text, text_length);
    if (fault != line_fault::none && has_binary(line, line, line + length))
        return line_fault::binary;
    return fault;
}

namespace {

// The parser's result for the text of a line, which it reads as a string:
// the byte behind the text made its end for the while.
int parse_text(char *text, std::size_t text_length, struct canfd_frame *frame)
{
    const char after = text[text_length];
    text[text_length] = '\0';
    const int mtu = parse_canframe(text, frame);
    text[text_length] = after;
    return mtu;
}

} // namespace

line_fault parse_log_frame(const char *line, std::size_t length, char *text,
                           std::size_t text_length, log_record *out)
{
    out->mtu = parse_text(text, text_length, &out->frame);
    // Binary bytes are the fault of a text wherever they stand, also behind
    // what the parser read of it; a text it did not take is looked at with
    // the rest of the line below.
    if (out->mtu)
        return has_binary(line, text, text + text_length) ? line_fault::binary : line_fault::none;
    if (length > 0 && line[length - 1] == '\r')
        --length;
    return has_binary(line, line, line + length) ? line_fault::binary : line_fault::bad_frame;
}

line_fault parse_log_line(char *line, std::size_t length, log_record *out)
{
    char *text;
    std::size_t text_length;
    const line_fault fault = read_log_fields(line, length, out, &text, &text_length);
    if (fault != line_fault::none)
        return fault;
    return parse_log_frame(line, length, text, text_length, out);
}

namespace {

// Where the byte c stands among bytes 16 to 63 of the 64 at p, one bit each
// at its place, the lowest for the first (bits 0 to 15 clear): a usual line's
// first 20 bytes are its timestamp and the space behind it, each of which
// read_usual_line tests for what it must be, so that a line end among them
// cannot go unseen. All three blocks always: whether a line ends in the
// second or the third is a branch no predictor learns.
constexpr std::size_t UNSEARCHED = 16;
static_assert(UNSEARCHED <= USUAL_TAIL_AT);

#ifdef __SSE2__
std::uint64_t bytes_in_window(const char *p, char c)
{
    const __m128i pattern = _mm_set1_epi8(c);
    const auto at = [&pattern](const char *block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern))));
    };
    return at(p + 16) << 16 | at(p + 32) << 32 | at(p + 48) << 48;
}
#else
std::uint64_t bytes_in_window(const char *p, char c)
{
    std::uint64_t found = 0;
    for (unsigned i = UNSEARCHED / 8; i < 8; ++i) {
        // The high bit of each byte that is c, exactly: no borrow runs from
        // one byte into the next.
        const std::uint64_t x = load_word(p + 8 * i) ^ (ONES * static_cast<unsigned char>(c));
        const std::uint64_t highs = ~(((x & ~HIGHS) + ~HIGHS) | x) & HIGHS;
        // One bit a byte, the first byte lowest.
        found |= (((highs >> 7) * 0x0102040810204080u) >> 56) << (8 * i);
    }
    return found;
}
#endif

// Whether the first 20 bytes at p are a usual timestamp and the space behind
// it: "(", ten digits, ".", six digits, ")" and " ".
#ifdef __SSE2__
// The least and the most each byte may be, compared as signed bytes (a byte
// of 0x80 and above, below them all, is none of those asked for): a digit
// from '0' to '9', a fixed byte itself; the bytes behind the space (a
// tail's) anything.
constexpr signed char ANY_LOW = -128;
constexpr signed char ANY_HIGH = 127;
alignas(16) constexpr signed char USUAL_LOW[32] = {
    '(', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '.', '0', '0', '0', '0',
    '0', '0', ')', ' ', ANY_LOW, ANY_LOW, ANY_LOW, ANY_LOW, ANY_LOW, ANY_LOW, ANY_LOW, ANY_LOW,
    ANY_LOW, ANY_LOW, ANY_LOW, ANY_LOW};
alignas(16) constexpr signed char USUAL_HIGH[32] = {
    '(', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '.', '9', '9', '9', '9',
    '9', '9', ')', ' ', ANY_HIGH, ANY_HIGH, ANY_HIGH, ANY_HIGH, ANY_HIGH, ANY_HIGH, ANY_HIGH,
    ANY_HIGH, ANY_HIGH, ANY_HIGH, ANY_HIGH, ANY_HIGH};
static_assert(USUAL_TAIL_AT == 20);

bool usual_timestamp_form(const char *p)
{
    const auto outside = [p](std::size_t at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i *>(USUAL_LOW + at));
        const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i *>(USUAL_HIGH + at));
        return _mm_or_si128(_mm_cmpgt_epi8(low, bytes), _mm_cmpgt_epi8(bytes, high));
    };
    return _mm_movemask_epi8(_mm_or_si128(outside(0), outside(16))) == 0;
}
#else
bool usual_timestamp_form(const char *p)
{
    if (p[0] != '(' || p[11] != '.' || p[18] != ')' || p[19] != ' ' || p[9] < '0' || p[9] > '9' ||
        p[10] < '0' || p[10] > '9')
        return false;
    // Bytes 1 to 8, and 12 to 17 moved up two bytes with two zeros before.
    const std::uint64_t fraction = (load_word(p + 12) << 16) | (ONES * '0' & 0xFFFF);
    return (non_digits(load_word(p + 1)) | non_digits(fraction)) == 0;
}
#endif

} // namespace

bool read_usual_line(char *p, seconds_memo *seconds, usual_line *out)
{
    const std::uint64_t ends = bytes_in_window(p, '\n');
    if (ends == 0)
        return false;
    const auto end = static_cast<std::size_t>(__builtin_ctzll(ends));
    if (end <= USUAL_TAIL_AT || !usual_timestamp_form(p))
        return false;
    // The seconds as the last line's, or read anew.
    const std::uint64_t digits = load_word(p + 1);
    const std::uint64_t tail = load_word(p + 3) >> 48; // bytes 9 and 10
    if (!seconds->known || digits != seconds->digits || tail != seconds->tail) {
        std::int64_t time_ns;
        if (!read_usual_timestamp(p, p + end, &time_ns))
            return false;
        seconds->known = true;
        seconds->digits = digits;
        seconds->tail = tail;
        seconds->ns = time_ns - time_ns % 1000000000;
    }
    // The six digits of the fraction moved up two bytes, two zeros ('0')
    // before them: their value in microseconds.
    const std::uint64_t fraction = (load_word(p + 12) << 16) | (ONES * '0' & 0xFFFF);
    out->time_ns = seconds->ns + static_cast<std::int64_t>(eight_digits(fraction) * 1000);
    out->line = p;
    out->length = end + 1;
    out->tail = p + USUAL_TAIL_AT;
    out->tail_length = end - USUAL_TAIL_AT;
    return true;
}

namespace {

// The bytes of a usual line's window by class, one bit each as in
// bytes_in_window: those of its tail, from byte 16 on (those before are the
// timestamp's, whose bits stay clear).
struct window_classes {
    std::uint64_t spaces;
    std::uint64_t odd; // a space or a byte of no name: 0x20 and below, 0x7F and above
};

#ifdef __SSE2__
window_classes classes_of_window(const char *p)
{
    window_classes out{};
    for (std::size_t i = UNSEARCHED / 16; i < USUAL_WINDOW / 16; ++i) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        // Compared as signed bytes: 0x80 and above are below 0x21.
        const __m128i odd = _mm_or_si128(_mm_cmpgt_epi8(_mm_set1_epi8(0x21), block),
                                         _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F)));
        const __m128i space = _mm_cmpeq_epi8(block, _mm_set1_epi8(' '));
        out.spaces |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(space)))
                      << (16 * i);
        out.odd |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(odd)))
                   << (16 * i);
    }
    return out;
}
#else
window_classes classes_of_window(const char *p)
{
    window_classes out{};
    for (std::size_t i = UNSEARCHED; i < USUAL_WINDOW; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        out.spaces |= c == ' ' ? bit : 0;
        out.odd |= c <= ' ' || c >= 0x7F ? bit : 0;
    }
    return out;
}
#endif

// The bits of [from, to) of a window.
constexpr std::uint64_t window_bits(std::size_t from, std::size_t to)
{
    const std::uint64_t below_to = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
    return below_to & ~((std::uint64_t{1} << from) - 1);
}

// A text starts within the window, and the bytes behind it are readable.
static_assert(USUAL_TEXT_READ <= FRAME_TEXT_ROOM);

} // namespace

line_fault read_usual_frame(const usual_line &usual, log_record *out)
{
    char *const line = usual.line;
    std::size_t length = usual.length - 1;
    if (line[length - 1] == '\r')
        --length;
    // The steps of read_fields and parse_log_frame, from the timestamp read
    // already, for a tail of printable bytes and spaces alone, which has no
    // binary byte to look for; any other line is read by them from the
    // start, for the fault they name.
    const window_classes classes = classes_of_window(line);
    const std::uint64_t in_tail = window_bits(USUAL_TAIL_AT, length);
    const std::uint64_t spaces = classes.spaces & in_tail;
    const auto name_end = static_cast<std::size_t>(spaces ? __builtin_ctzll(spaces) : 64);
    const std::size_t name_length = name_end - USUAL_TAIL_AT;
    const std::uint64_t after_name = spaces & (spaces - 1);
    const std::size_t text_end =
        after_name ? static_cast<std::size_t>(__builtin_ctzll(after_name)) : length;
    if ((classes.odd & in_tail) != spaces || !spaces || name_length == 0 ||
        name_length > MAX_NAME)
        return parse_log_line(line, usual.length - 1, out);
    out->time_ns = usual.time_ns;
    out->name = line + USUAL_TAIL_AT;
    out->name_length = name_length;
    // The usual texts in one pass; the rest, and what that pass is not sure
    // of, by the parser.
    char *const text = line + name_end + 1;
    const std::size_t text_length = text_end - name_end - 1;
    out->mtu = read_usual_text(text, text_length, &out->frame);
    if (!out->mtu)
        out->mtu = parse_text(text, text_length, &out->frame);
    return out->mtu ? line_fault::none : line_fault::bad_frame;
}

void set_usual_name(usual_name *out, const char *name, std::size_t length)
{
    *out = usual_name{};
    if (length == 0 || length > MAX_NAME)
        return;
    unsigned char bytes[sizeof out->bytes] = {};
    unsigned char kept[sizeof out->kept] = {};
    std::memcpy(bytes, name, length);
    bytes[length] = ' ';
    std::memset(kept, 0xFF, length + 1);
    std::memcpy(out->bytes, bytes, sizeof bytes);
    std::memcpy(out->kept, kept, sizeof kept);
    out->length = length;
}

bool read_named_usual_frame(const usual_line &usual, const usual_name &name, log_record *out)
{
    // The tail's first 16 bytes lie within the window.
    std::uint64_t tail[2];
    std::memcpy(tail, usual.tail, sizeof tail);
    const std::size_t text_at = name.length + 1;
    if (name.length == 0 || ((tail[0] & name.kept[0]) ^ name.bytes[0]) != 0 ||
        ((tail[1] & name.kept[1]) ^ name.bytes[1]) != 0 || usual.tail_length <= text_at)
        return false;
    // A text that read_usual_text takes whole has no space, no carriage
    // return, no binary byte: read_usual_frame finds the same name and the
    // same text, and reads it the same way.
    out->mtu = read_usual_text(usual.tail + text_at, usual.tail_length - text_at, &out->frame);
    if (!out->mtu)
        return false;
    out->time_ns = usual.time_ns;
    out->name = usual.tail;
    out->name_length = name.length;
    return true;
}

namespace {

// The first line end in the length bytes at start, or null. They have 16
// bytes of room behind them, so that the search reads whole blocks of 16
// (those behind hold what an earlier read left there, or zeros, or the
// mapped file's next bytes, and are not taken).
char *find_line_end(char *start, std::size_t length)
{
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    for (std::size_t i = 0; i < length; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(start + i));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
        if (hits) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(hits));
            return at < length ? start + at : nullptr;
        }
    }
    return nullptr;
#else
    return static_cast<char *>(std::memchr(start, '\n', length));
#endif
}

} // namespace

void start_lines(line_reader *reader, input_file *in)
{
    reader->in = in;
    reader->next = reader->buf;
    reader->end = reader->buf;
    reader->input_end = false;
    reader->line_number = 0;
    reader->seconds = seconds_memo{};
    // A file of no more than a buffer is read in one call: no mapping pays
    // for itself there.
    if (map_input(&reader->map, in, READ_BUFFER)) {
        reader->next = reader->map.base;
        reader->end = reader->map.base + std::min(READ_BUFFER, reader->map.size - MAPPED_TAIL);
    }
}

bool next_usual_line(line_reader *reader, usual_line *out)
{
    if (reader->end - reader->next < static_cast<std::ptrdiff_t>(USUAL_WINDOW) ||
        !read_usual_line(reader->next, &reader->seconds, out))
        return false;
    // A mapped file's bytes come from memory, where a buffer's were just
    // copied into the cache: the bytes a kilobyte ahead are asked for now,
    // so that the processor does not wait for them at each new page, where
    // its own prefetching starts anew. In a buffer they are there already.
    // The address as a number: it may lie past the bytes, which a prefetch,
    // never faulting, may ask for.
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(reader->next) + 1024;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address only prefetched, see above
    __builtin_prefetch(reinterpret_cast<const void *>(ahead));
    reader->next += out->length;
    ++reader->line_number;
    return true;
}

void stop_lines(line_reader *reader)
{
    unmap_input(&reader->map);
    reader->next = reader->buf;
    reader->end = reader->buf;
    reader->input_end = true;
}

namespace {

// At the end of the bytes served from a mapped file: the pages passed given
// back and the next READ_BUFFER bytes served, up to MAPPED_TAIL before the
// file's end. There, the bytes of the line begun are taken into buf, the
// mapping given back, and the rest read into buf as from any other file,
// with whatever was appended to it since it was mapped. False: the file
// shrank (the reason in the input's error).
bool step_mapping(line_reader *reader)
{
    if (mapped_input_shrank(&reader->map, reader->in))
        return false;
    char *const base = reader->map.base;
    const std::size_t mapped_end = reader->map.size - MAPPED_TAIL;
    const auto served = static_cast<std::size_t>(reader->end - base);
    if (served < mapped_end) {
        release_mapped(&reader->map, static_cast<std::size_t>(reader->next - base));
        reader->end = base + std::min(served + READ_BUFFER, mapped_end);
        return true;
    }
    // No more than MAX_LINE bytes: a longer line is passed over.
    const auto kept = static_cast<std::size_t>(reader->end - reader->next);
    std::memcpy(reader->buf, reader->next, kept);
    if (mapped_input_shrank(&reader->map, reader->in))
        return false;
    unmap_input(&reader->map);
    reader->next = reader->buf;
    reader->end = reader->buf + kept;
    return read_input_from(reader->in, mapped_end);
}

// More bytes behind those from next on, which are kept: the mapping's next
// step, or a read into buf. False: the input failed (see in->error).
[[gnu::noinline]] bool more_bytes(line_reader *reader)
{
    if (reader->map.base) {
        if (!step_mapping(reader)) {
            stop_lines(reader);
            return false;
        }
        if (reader->map.base)
            return true;
    }
    const auto kept = static_cast<std::size_t>(reader->end - reader->next);
    std::memmove(reader->buf, reader->next, kept);
    const long got = read_input(reader->in, reader->buf + kept, READ_BUFFER - kept);
    reader->next = reader->buf;
    reader->end = reader->buf + kept;
    if (got < 0)
        return false;
    if (got == 0)
        reader->input_end = true;
    reader->end += got;
    return true;
}

} // namespace

next_line read_line(line_reader *reader, char **line, std::size_t *length)
{
    bool passing_long = false;
    for (;;) {
        char *const start = reader->next;
        const auto left = static_cast<std::size_t>(reader->end - start);
        char *newline = find_line_end(start, left);
        if (newline) {
            // Not a line with bytes of the zero pages that stand where a
            // shrunk file's were.
            if (mapped_pages_lost(&reader->map, reader->in)) {
                stop_lines(reader);
                return next_line::failed;
            }
            reader->next = newline + 1;
            if (passing_long)
                return next_line::too_long;
            ++reader->line_number;
            *line = start;
            *length = static_cast<std::size_t>(newline - start);
            return next_line::line;
        }
        if (reader->input_end) {
            reader->next = reader->end;
            if (passing_long)
                return next_line::too_long;
            if (left == 0)
                return next_line::end;
            // The last line has no line end; buf has room for the zero.
            ++reader->line_number;
            *line = start;
            *length = left;
            return next_line::line;
        }
        if (left > MAX_LINE) {
            // Nothing of it is kept: only its end is looked for.
            if (!passing_long)
                ++reader->line_number;
            passing_long = true;
            reader->next = reader->end;
        }
        if (!more_bytes(reader))
            return next_line::failed;
    }
}

} // namespace busmeter

// busmeter's fast path: the usual lines of a text log, read in a look or
// two and, when their tail was counted before, counted from the memo of it.

#include "usual_lines.h"

#include "echoprobe/lib.h"
#include "usual_text.h"

#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace busmeter {

namespace {

constexpr std::uint64_t MAX_SECONDS = INT64_MAX / 1000000000 - 1;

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

bool read_usual_line(const char *p, seconds_memo *seconds, usual_line *out)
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
    const char *const line = usual.line;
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
    const char *const text = line + name_end + 1;
    const std::size_t text_length = text_end - name_end - 1;
    out->mtu = read_usual_text(text, text_length, &out->frame);
    if (!out->mtu)
        out->mtu = parse_canframe_len(text, text_length, &out->frame);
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

frame_kind kind_of(std::uint32_t can_id)
{
    if (can_id & CAN_ERR_FLAG)
        return frame_kind::error;
    return (can_id & CAN_RTR_FLAG) ? frame_kind::remote : frame_kind::data;
}

// Of TAIL_PROBE_LINES lines or more, fewer than one in TAIL_RARE found leave
// the memo out for the next TAIL_RESTING_LINES lines. Kept on the misses
// alone, which take the long way anyway: a line whose tail is found pays
// nothing.
constexpr std::uint64_t TAIL_PROBE_LINES = 4096;
constexpr std::uint64_t TAIL_RARE = 16;
constexpr std::uint32_t TAIL_RESTING_LINES = 65536;

void note_tail_missed(usual_reading *u, std::uint64_t lines)
{
    ++u->misses;
    const std::uint64_t seen = lines - u->lines_from;
    if (seen < TAIL_PROBE_LINES)
        return;
    if (u->misses * TAIL_RARE > seen * (TAIL_RARE - 1))
        u->resting = TAIL_RESTING_LINES;
    u->lines_from = lines;
    u->misses = 0;
}

// A new tail's frame, read and checked, counted when it may be here; false,
// with nothing counted, when not. *hint is where it was counted.
bool count_new_tail(usual_reading *u, const usual_counts &c, const usual_line &line,
                    checked_frame *checked, identifier_hint *hint)
{
    frame_checks *checks = c.checks;
    if (u->named_interface != checks->last_interface && checks->last_interface >= 0) {
        const interface_meter &iface = c.m->interfaces[checks->last_interface];
        set_usual_name(&u->last_name, iface.name, iface.name_length);
        u->named_interface = checks->last_interface;
    }
    log_record record;
    if (!(u->named_interface >= 0 && read_named_usual_frame(line, u->last_name, &record)) &&
        read_usual_frame(line, &record) != line_fault::none)
        return false;
    char why[160];
    if (!check_frame(checks, record.name, record.name_length, record.time_ns, record.frame,
                     record.mtu, checked, why, sizeof why) ||
        checked->kind == frame_kind::error || !in_usual_window(c.m, checked->interface, line.time_ns))
        return false;
    *hint = identifier_hint{-1, static_cast<std::int16_t>(checked->interface)};
    add_in_usual_window(c.m, checked->interface, line.time_ns, checked->kind, checked->frame.bits,
                        checked->frame.can_id, &hint->slot);
    return true;
}

} // namespace

void start_usual_reading(usual_reading *u)
{
    std::memset(static_cast<void *>(&u->tails), 0, sizeof u->tails);
    u->lines_from = 0;
    u->misses = 0;
    u->resting = 0;
    u->named_interface = -1;
    u->last_name = usual_name{};
}

namespace {

// A usual line read ahead, with the key of its tail, whose memo slot is on
// its way into the cache while the line before is counted: the slot lies
// anywhere in a quarter megabyte, most often outside the first-level cache.
struct ahead_line {
    usual_line line;
    frame_memo_key key;
    bool keyed;
};

// The usual line at p, before end, into *out; false when it is none.
inline __attribute__((always_inline)) bool read_ahead(usual_reading *u, const char *p,
                                                      const char *end, seconds_memo *seconds,
                                                      std::uint64_t lines, ahead_line *out)
{
    if (end - p < static_cast<std::ptrdiff_t>(USUAL_WINDOW) ||
        !read_usual_line(p, seconds, &out->line))
        return false;
    out->keyed = false;
    if (u->resting) {
        if (--u->resting == 0)
            u->lines_from = lines;
        return true;
    }
    out->keyed = frame_memo_key_of(out->line.tail, out->line.tail_length, &out->key);
    if (out->keyed) {
        const frame_memo_entry *ways = u->tails.entries[out->key.slot];
        __builtin_prefetch(&ways[0]);
        __builtin_prefetch(&ways[1]);
    }
    return true;
}

} // namespace

void count_usual_lines(usual_reading *u, const usual_counts &c, log_source *s,
                       std::int64_t until_ns)
{
    line_reader &r = s->reader;
    ahead_line lines[2];
    ahead_line *now = &lines[0];
    ahead_line *later = &lines[1];
    // The seconds memo of a line read ahead but not taken is kept as it
    // was: it holds what the line read, which the next call reads again.
    bool more = read_ahead(u, r.next, r.end, &r.seconds, *c.lines, now);
    while (more) {
        const usual_line &line = now->line;
        if (line.time_ns >= until_ns || !passes_at_once(&s->clock, line.time_ns))
            return;
        more = read_ahead(u, r.next + line.length, r.end, &r.seconds, *c.lines, later);
        frame_memo_entry *known = now->keyed ? recall_frame(&u->tails, now->key) : nullptr;
        if (known) {
            // A tail is remembered from a data or remote frame counted on an
            // interface whose rates (which never change) it was counted at:
            // only its time is left to be looked at.
            const int index = known->hint.interface;
            if (!in_usual_window(c.m, index, line.time_ns))
                return;
            const measured_frame &frame = known->frame;
            add_in_usual_window(c.m, index, line.time_ns, kind_of(frame.can_id), frame.bits,
                                frame.can_id, &known->hint.slot);
        } else {
            if (now->keyed)
                note_tail_missed(u, *c.lines);
            checked_frame checked;
            identifier_hint hint;
            if (!count_new_tail(u, c, line, &checked, &hint))
                return;
            if (now->keyed)
                remember_frame(&u->tails, now->key, checked.frame)->hint = hint;
        }
        note_passed(&s->clock, line.time_ns);
        ++*c.lines;
        ++*c.frames;
        r.next += line.length;
        ++r.line_number;
        std::swap(now, later);
    }
}

} // namespace busmeter

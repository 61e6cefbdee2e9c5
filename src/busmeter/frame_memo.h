// busmeter: the memo of the fast path (usual_lines.h), of the tails of recent
// usual lines: their frames parsed, checked and measured. A bus carries the
// same frames again and again (a signal that did not change, a counter that
// went round), and a log the same texts: a look-up of the text is cheaper
// than its parse and its exact count. Fixed, in slots of two ways: a text
// that is not there is parsed, measured and takes a way.
#ifndef ECHOPROBE_BUSMETER_FRAME_MEMO_H
#define ECHOPROBE_BUSMETER_FRAME_MEMO_H

#include "accounting.h"
#include "frame_bits.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace busmeter {

// Texts up to this long are kept; the memo reads this many bytes of every
// text it is given, so that many must be readable from its start.
constexpr std::size_t FRAME_TEXT_ROOM = 32;
// 4096 texts of 64 bytes, a quarter of a megabyte, which a core's second
// level cache holds: periodic traffic with an alive counter comes back to a
// text within about that many frames (half as many slots missed a third more
// often; twice as many missed little less, and cost a log that repeats
// nothing more than they saved).
constexpr unsigned FRAME_MEMO_BITS = 11;

struct measured_frame {
    std::uint32_t can_id;
    frame_bits bits;
};

struct alignas(64) frame_memo_entry {
    std::uint64_t text[FRAME_TEXT_ROOM / 8]; // zeros past its length
    measured_frame frame;
    std::uint32_t mark; // 0: empty; else the text's frame_memo_key mark
    // Where the frame's identifier is counted, for the interface it was
    // counted for last.
    identifier_hint hint;
};

// A slot a cache line.
static_assert(sizeof(frame_memo_entry) == 64);

// Two ways a slot: a text new to its slot takes the first, and the one there
// moves to the second.
constexpr std::size_t FRAME_MEMO_WAYS = 2;

struct frame_memo {
    frame_memo_entry entries[std::size_t{1} << FRAME_MEMO_BITS][FRAME_MEMO_WAYS];
};

// The text as the memo keeps it, its bytes past its length cleared, its slot,
// and its mark: its length (1 to FRAME_TEXT_ROOM, never 0) in the low byte and
// 24 more bits of its hash above, so that of two texts in a slot the one that
// may be it is told by one comparison of a word, and only its text compared
// after.
struct frame_memo_key {
    alignas(16) std::uint64_t text[FRAME_TEXT_ROOM / 8];
    std::uint32_t mark;
    std::size_t slot;
};

namespace memo_detail {

// 32 bytes kept, then 32 cleared: the mask of a text of length n is the 32
// bytes from 32 - n.
alignas(64) inline constexpr unsigned char KEPT_THEN_CLEARED[2 * FRAME_TEXT_ROOM] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The hash of a text's two folded halves and its length: the slot from its
// top bits, the mark's 24 from those below them.
inline std::uint64_t hash_of(std::uint64_t low, std::uint64_t high, std::size_t length)
{
    return (low + high * 0xC2B2AE3D27D4EB4Fu + length) * 0x9E3779B97F4A7C15u;
}

constexpr unsigned MARK_HASH_BITS = 24;
static_assert(FRAME_MEMO_BITS + MARK_HASH_BITS <= 64 && FRAME_TEXT_ROOM < 256);

inline std::size_t slot_of(std::uint64_t hash)
{
    return static_cast<std::size_t>(hash >> (64 - FRAME_MEMO_BITS));
}

inline std::uint32_t mark_of(std::uint64_t hash, std::size_t length)
{
    const auto bits = static_cast<std::uint32_t>(hash >> (64 - FRAME_MEMO_BITS - MARK_HASH_BITS));
    return bits << 8 | static_cast<std::uint32_t>(length);
}

} // namespace memo_detail

// The key of a text; false when it is too long to be kept (or empty).
inline bool frame_memo_key_of(const char *text, std::size_t length, frame_memo_key *key)
{
    if (length == 0 || length > FRAME_TEXT_ROOM)
        return false;
    const unsigned char *mask = memo_detail::KEPT_THEN_CLEARED + FRAME_TEXT_ROOM - length;
#ifdef __SSE2__
    const __m128i low = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask)));
    const __m128i high =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask + 16)));
    _mm_store_si128(reinterpret_cast<__m128i *>(key->text), low);
    _mm_store_si128(reinterpret_cast<__m128i *>(key->text + 2), high);
    // The two halves folded: a text's first and second 16 bytes apart.
    const __m128i folded = _mm_xor_si128(low, _mm_slli_epi64(high, 1));
    const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(folded));
    const auto second =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(folded, folded)));
#else
    std::uint64_t words[4];
    std::uint64_t masks[4];
    std::memcpy(words, text, sizeof words);
    std::memcpy(masks, mask, sizeof masks);
    for (std::size_t i = 0; i < 4; ++i)
        key->text[i] = words[i] & masks[i];
    const std::uint64_t first = key->text[0] ^ (key->text[2] << 1);
    const std::uint64_t second = key->text[1] ^ (key->text[3] << 1);
#endif
    const std::uint64_t hash = memo_detail::hash_of(first, second, length);
    key->mark = memo_detail::mark_of(hash, length);
    key->slot = memo_detail::slot_of(hash);
    return true;
}

namespace memo_detail {

inline bool same_text(const frame_memo_entry &entry, const frame_memo_key &key)
{
#ifdef __SSE2__
    const __m128i *kept = reinterpret_cast<const __m128i *>(entry.text);
    const __m128i *given = reinterpret_cast<const __m128i *>(key.text);
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(_mm_load_si128(kept), _mm_load_si128(given)),
                                       _mm_cmpeq_epi8(_mm_load_si128(kept + 1),
                                                      _mm_load_si128(given + 1)));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    return std::memcmp(entry.text, key.text, sizeof entry.text) == 0;
#endif
}

} // namespace memo_detail

// The entry of the text, or null.
inline frame_memo_entry *recall_frame(frame_memo *memo, const frame_memo_key &key)
{
    // The way whose mark is the text's chosen without a branch, and its text
    // compared: which way a text is in is no pattern a predictor learns. Two
    // texts of one slot with the same mark (one pair in 2^24) leave the
    // second unfound, and parsed again: a look-up that misses costs time,
    // never a count.
    frame_memo_entry *ways = memo->entries[key.slot];
    const bool first = ways[0].mark == key.mark;
    frame_memo_entry *const way = ways + (first ? 0 : 1);
    bool found = (first | (ways[1].mark == key.mark)) & memo_detail::same_text(*way, key);
#ifdef __GNUC__
    // Left opaque, so that GCC keeps one test of found (the caller's) and
    // does not split it into a branch on each way.
    asm("" : "+r"(found));
#endif
    return found ? way : nullptr;
}

// The entry now of the text, with no identifier hint yet.
frame_memo_entry *remember_frame(frame_memo *memo, const frame_memo_key &key,
                                 const measured_frame &frame);

} // namespace busmeter

#endif

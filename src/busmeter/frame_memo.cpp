// busmeter: the memo of frame texts.

#include "frame_memo.h"

#include <cstring>

namespace busmeter {

namespace {

constexpr std::size_t WORDS = FRAME_TEXT_ROOM / 8;

// For each text length, the bytes of each word that belong to the text.
struct word_masks {
    std::uint64_t mask[FRAME_TEXT_ROOM + 1][WORDS];
};

constexpr word_masks make_word_masks()
{
    word_masks masks{};
    for (std::size_t length = 0; length <= FRAME_TEXT_ROOM; ++length)
        for (std::size_t i = 0; i < WORDS; ++i) {
            const std::size_t from = i * 8;
            masks.mask[length][i] = length <= from         ? 0
                                    : length >= from + 8 ? ~std::uint64_t{0}
                                                         : (std::uint64_t{1} << (8 * (length - from))) - 1;
        }
    return masks;
}

constexpr word_masks MASKS = make_word_masks();

} // namespace

namespace {

// Eight bytes of the text as a word, its first byte lowest on any host, so
// that the masks keep the text's bytes.
std::uint64_t text_word(const char *text, std::size_t i, std::size_t length)
{
    std::uint64_t word;
    std::memcpy(&word, text + 8 * i, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word & MASKS.mask[length][i];
}

} // namespace

bool frame_memo_key_of(const char *text, std::size_t length, frame_memo_key *key)
{
    if (length == 0 || length > FRAME_TEXT_ROOM)
        return false;
    // In registers first, then stored: a wide load of words just stored
    // one by one would wait for them.
    static_assert(WORDS == 4);
    const std::uint64_t w0 = text_word(text, 0, length);
    const std::uint64_t w1 = text_word(text, 1, length);
    const std::uint64_t w2 = text_word(text, 2, length);
    const std::uint64_t w3 = text_word(text, 3, length);
    // A multiplier per word, the products independent of each other.
    std::uint64_t mixed = length ^ (w0 * 0x9E3779B97F4A7C15u) ^ (w1 * 0xC2B2AE3D27D4EB4Fu) ^
                          (w2 * 0x165667B19E3779F9u) ^ (w3 * 0xD6E8FEB86659FD93u);
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9u;
    key->text[0] = w0;
    key->text[1] = w1;
    key->text[2] = w2;
    key->text[3] = w3;
    key->length = static_cast<std::uint32_t>(length);
    key->slot = static_cast<std::size_t>(mixed >> (64 - FRAME_MEMO_BITS));
    return true;
}

const measured_frame *recall_frame(const frame_memo *memo, const frame_memo_key &key)
{
    const frame_memo_entry &entry = memo->entries[key.slot];
    if (entry.length != key.length)
        return nullptr;
    for (std::size_t i = 0; i < FRAME_TEXT_ROOM / 8; ++i)
        if (entry.text[i] != key.text[i])
            return nullptr;
    return &entry.frame;
}

void remember_frame(frame_memo *memo, const frame_memo_key &key, const measured_frame &frame)
{
    frame_memo_entry &entry = memo->entries[key.slot];
    std::memcpy(entry.text, key.text, sizeof entry.text);
    entry.length = key.length;
    entry.frame = frame;
}

} // namespace busmeter

// busmeter: the usual frame texts, in two blocks of 16 bytes: one at the
// identifier, one at the data.

#include "usual_text.h"

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace busmeter {

#ifdef __SSE2__

namespace {

// The most identifier digits and the most data digits of the two shapes.
constexpr std::size_t EXTENDED_DIGITS = 8;
constexpr std::size_t MAX_DATA_DIGITS = std::size_t{2} * CAN_MAX_DLEN;

static_assert(EXTENDED_DIGITS + 1 + MAX_DATA_DIGITS == USUAL_TEXT_READ);

// The record as it is stored below: the identifier word, the length as the
// low byte of the next, the data from byte 8 on (SSE2 hosts are little-endian).
static_assert(offsetof(canfd_frame, len) == 4 && offsetof(canfd_frame, data) == 8);
static_assert(sizeof(canfd_frame) == CANFD_MTU && sizeof(canfd_frame) % 16 == 8);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

struct hex_block {
    __m128i block;
    __m128i letters; // 0xFF at each byte that is a letter digit
    __m128i digits;  // 0xFF at each byte that is a hexadecimal digit
};

// Sixteen bytes told as hexadecimal digits: "0"-"9", "A"-"F" and "a"-"f",
// nothing else (no byte of 0x80 or above). SSE2 compares signed bytes only:
// x in [low, low + n) is x + 0x80 - low below -0x80 + n, signed. The sums
// saturate at 0xFF (no sum of a byte in range does, and 0xFF is in no range),
// which is the same test with no wrapping round.
hex_block hex_of(const char *at)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i decimal = _mm_cmplt_epi8(_mm_adds_epu8(block, _mm_set1_epi8(0x80 - '0')),
                                           _mm_set1_epi8(-0x80 + 10));
    // A letter of either case, as a lowercase one.
    const __m128i lower = _mm_or_si128(block, _mm_set1_epi8(0x20));
    const __m128i letters = _mm_cmplt_epi8(_mm_adds_epu8(lower, _mm_set1_epi8(0x80 - 'a')),
                                           _mm_set1_epi8(-0x80 + 6));
    return {block, letters, _mm_or_si128(decimal, letters)};
}

// The digits' values, under a mask of 0x0F for each byte to be kept: a
// decimal digit is its low nibble, a letter its low nibble and 9 (a sum that
// stays below 0x80).
__m128i values_of(const hex_block &hex, __m128i kept)
{
    return _mm_and_si128(_mm_adds_epu8(hex.block, _mm_and_si128(hex.letters, _mm_set1_epi8(9))),
                         kept);
}

// Values below 16 in pairs, as 16-bit lanes of the byte that the pair
// makes, the first of the two (the lane's low byte) its high nibble: the
// lane times 0x1001 holds that byte in its high byte.
__m128i pair_lanes(__m128i values)
{
    return _mm_srli_epi16(_mm_mullo_epi16(values, _mm_set1_epi16(0x1001)), 8);
}

// 16 bytes of 0xFF, then 16 zeros: the first n of 16 bytes are picked by the
// 16 from 16 - n.
constexpr unsigned char FIRST_OF_SIXTEEN[2 * 16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

__m128i first_of_sixteen(std::size_t n)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(FIRST_OF_SIXTEEN + 16 - n));
}

} // namespace

int read_usual_text(const char *text, std::size_t length, struct canfd_frame *frame)
{
    // A "#" after three digits makes a standard identifier; any other text
    // must have eight and the "#" after them. A text shorter than either
    // has a count of data digits that wraps round.
    const bool standard = text[3] == '#';
    const std::size_t data_at = standard ? 4 : EXTENDED_DIGITS + 1;
    const std::size_t data_digits = length - data_at;
    if (data_digits > MAX_DATA_DIGITS || data_digits % 2 != 0 || text[data_at - 1] != '#')
        return 0;
    // A second "#" is a CAN FD frame's: told at once, as CAN FD logs hold
    // nothing else.
    if (data_digits > 0 && text[data_at] == '#')
        return 0;
    const hex_block id = hex_of(text);
    const hex_block data = hex_of(text + data_at);
    // Each identifier byte and each data byte a digit; what stands behind
    // the text is not looked at.
    const __m128i id_wanted = first_of_sixteen(data_at - 1);
    const __m128i data_wanted = first_of_sixteen(data_digits);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(id.digits, id_wanted),
                                       _mm_andnot_si128(data.digits, data_wanted))) != 0)
        return 0;

    // The identifier's pairs in bytes 0 to 3, the data's in bytes 8 to 15,
    // the digits behind the text's end left out.
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i bytes =
        _mm_packus_epi16(pair_lanes(values_of(id, nibble)),
                         pair_lanes(values_of(data, _mm_and_si128(data_wanted, nibble))));

    // Swapped, the identifier's first digit is the word's top nibble.
    std::uint32_t can_id =
        __builtin_bswap32(static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes)));
    if (standard)
        can_id >>= 32 - 12;
    else if (!(can_id & CAN_ERR_FLAG))
        can_id |= CAN_EFF_FLAG;

    // The record in whole blocks: the identifier, the length and three zero
    // bytes, the data, zeros. (Left to the compiler, the clearing became a
    // string store of 67 bytes, slower than the rest of the reading.)
    const __m128i head =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(can_id)),
                           _mm_cvtsi32_si128(static_cast<int>(data_digits / 2)));
    const __m128i classic =
        _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(bytes), _mm_castsi128_pd(head)));
    const __m128i zero = _mm_setzero_si128();
    auto *const blocks = reinterpret_cast<unsigned char *>(frame);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(blocks), classic);
    for (std::size_t at = 16; at + 16 <= sizeof *frame; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(blocks + at), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(blocks + sizeof *frame - 8), zero);
    return CAN_MTU;
}

#else

// Without SSE2 the general parser reads every text.
int read_usual_text(const char *, std::size_t, struct canfd_frame *)
{
    return 0;
}

#endif

} // namespace busmeter

// cantext: the digit tables and the data length codes.

#include "internal.h"

namespace {

//   code   0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15
//   bytes  0  1  2  3  4  5  6  7  8 12 16 20 24 32 48 64

constexpr unsigned char dlc2len[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

struct len2dlc_table {
    // Indexed by byte count, 0 to 64 inclusive, hence the one extra entry.
    unsigned char code[CANFD_MAX_DLEN + 1];
};

// Smallest code whose byte count holds the given count.
constexpr len2dlc_table make_len2dlc()
{
    len2dlc_table table{};
    unsigned char dlc = 0;
    for (int len = 0; len <= CANFD_MAX_DLEN; ++len) {
        // dlc is not reset between lengths: dlc2len ascends, so the code only moves up. At len 9,
        // code 8 holds 8 bytes, so dlc steps to 9 (12 bytes) and stays there through len 12. The
        // last entry, 64, equals the largest len, which stops the search inside the table.
        while (dlc2len[dlc] < len)
            ++dlc;
        table.code[len] = dlc;
    }
    return table;
}

//   bytes  0..8  9..12  13..16  17..20  21..24  25..32  33..48  49..64
//   code   0..8      9      10      11      12      13      14      15
constexpr len2dlc_table len2dlc = make_len2dlc();

static_assert(sizeof len2dlc.code == 65);
static_assert(len2dlc.code[8] == 8 && len2dlc.code[9] == 9 && len2dlc.code[12] == 9);
static_assert(len2dlc.code[13] == 10 && len2dlc.code[24] == 12 && len2dlc.code[25] == 13);
static_assert(len2dlc.code[33] == 14 && len2dlc.code[48] == 14 && len2dlc.code[49] == 15);
static_assert(len2dlc.code[64] == 15);

} // namespace

extern "C" {

// constexpr, so that the digit pairs below are built from this very table.
constexpr char hex_asc_upper[] = "0123456789ABCDEF";
static_assert(sizeof hex_asc_upper == 17);

} // extern "C"

namespace cantext {

namespace {

constexpr hex_pair_table make_hex_pairs()
{
    hex_pair_table table{};
    // The counter must be wider than a byte, or it would wrap before reaching 256.
    for (unsigned byte = 0; byte < 256; ++byte) {
        table.digits[byte][0] = hex_asc_upper[byte >> 4];
        table.digits[byte][1] = hex_asc_upper[byte & 0xF];
    }
    return table;
}

} // namespace

// The extern declaration in internal.h gives this constant external linkage, so put_byte can use
// it from other sources.
constexpr hex_pair_table hex_pairs = make_hex_pairs();

static_assert(sizeof hex_pairs.digits == 512);
static_assert(hex_pairs.digits[0x00][0] == '0' && hex_pairs.digits[0x00][1] == '0');
static_assert(hex_pairs.digits[0x09][0] == '0' && hex_pairs.digits[0x09][1] == '9');
static_assert(hex_pairs.digits[0x0A][0] == '0' && hex_pairs.digits[0x0A][1] == 'A');
static_assert(hex_pairs.digits[0x5C][0] == '5' && hex_pairs.digits[0x5C][1] == 'C');
static_assert(hex_pairs.digits[0xA0][0] == 'A' && hex_pairs.digits[0xA0][1] == '0');
static_assert(hex_pairs.digits[0xFF][0] == 'F' && hex_pairs.digits[0xFF][1] == 'F');

} // namespace cantext

extern "C" {

unsigned char can_dlc2len(unsigned char dlc)
{
    // The mask keeps the index inside the 16 entries: 0x1F reads as code 15 and gives 64.
    return dlc2len[dlc & 0x0F];
}

unsigned char can_len2dlc(unsigned char len)
{
    // Lengths above 64 would index past the table, so they get the top code. Lengths between two
    // sizes round up: 10 gives code 9, which can_dlc2len turns into 12.
    return len > CANFD_MAX_DLEN ? CANFD_MAX_DLC : len2dlc.code[len];
}

} // extern "C"

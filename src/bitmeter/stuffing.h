// Dynamic bit stuffing a byte at a time, for the classic and the CAN FD
// count alike: after five equal bits a transmitter inserts one of the other
// value, which is the first bit of the next run.
//
// Between two bits of the stuffed region the rule needs to know only the
// value of the last bit and how many equal bits end with it, 1 to 4: the
// fifth is followed by a stuff bit of the other value. The table gives, for
// a byte and the state before it, the state after the byte and the stuff
// bits inserted within it, a stuff bit behind the byte's last bit included.
//
//   state   0  1  2  3  4  5  6  7
//   last    0  0  0  0  1  1  1  1
//   run     1  2  3  4  1  2  3  4
//
//   entry[byte][state]
//           bits 0 to 2: the state after the byte
//           bits 3 to 4: the stuff bits inserted, 0 to 2 (a run of five
//           completes at most twice in eight bits)
#ifndef ECHOPROBE_BITMETER_STUFFING_H
#define ECHOPROBE_BITMETER_STUFFING_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace bitmeter_stuffing {

constexpr unsigned STUFF_STATES = 8;
constexpr unsigned STATE_BITS = 3;
constexpr uint8_t STATE_MASK = (1u << STATE_BITS) - 1;

constexpr unsigned stuff_state(unsigned last, unsigned run)
{
    return last << 2 | (run - 1);
}

constexpr uint8_t stuff_entry(unsigned next, unsigned stuff_bits)
{
    return static_cast<uint8_t>(stuff_bits << STATE_BITS | next);
}

// One bit after a state: the state behind it, and whether a stuff bit
// follows it.
struct bit_step {
    unsigned state;
    bool stuffed;
};

constexpr bit_step stuff_bit_step(unsigned state, unsigned value)
{
    const unsigned last = state >> 2;
    const unsigned run = value == last ? (state & 3u) + 2 : 1;
    if (run == 5)
        return {stuff_state(value ^ 1u, 1), true};
    return {stuff_state(value, run), false};
}

struct stuff_table {
    uint8_t entry[256][STUFF_STATES];
};

constexpr stuff_table make_stuff_table()
{
    stuff_table table{};
    for (unsigned state = 0; state < STUFF_STATES; ++state)
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned next = state;
            unsigned stuff_bits = 0;
            for (int bit = 7; bit >= 0; --bit) {
                const bit_step step = stuff_bit_step(next, (byte >> bit) & 1u);
                next = step.state;
                stuff_bits += step.stuffed ? 1 : 0;
            }
            table.entry[byte][state] = stuff_entry(next, stuff_bits);
        }
    return table;
}

inline constexpr stuff_table stuff_steps = make_stuff_table();

static_assert(sizeof stuff_steps.entry == 2048);
// Alternating bits never stuff and leave a run of 1, even after a run of 4.
static_assert(stuff_steps.entry[0x55][stuff_state(0, 1)] == stuff_entry(stuff_state(1, 1), 0));
static_assert(stuff_steps.entry[0xAA][stuff_state(0, 4)] == stuff_entry(stuff_state(0, 1), 0));
// Runs, with "|x" for a stuff bit x. Last 0, run 1 + 00000000: 0000|1 0000.
static_assert(stuff_steps.entry[0x00][stuff_state(0, 1)] == stuff_entry(stuff_state(0, 4), 1));
// Last 0, run 4 + 00000000: 0|1 0000|1 00.
static_assert(stuff_steps.entry[0x00][stuff_state(0, 4)] == stuff_entry(stuff_state(0, 2), 2));
// Last 1, run 4 + 11111111: 1|0 1111|0 11.
static_assert(stuff_steps.entry[0xFF][stuff_state(1, 4)] == stuff_entry(stuff_state(1, 2), 2));
// A stuff bit counts toward the next run. Last 0, run 4 + 01111000:
// 0|1 1111|0 000.
static_assert(stuff_steps.entry[0x78][stuff_state(0, 4)] == stuff_entry(stuff_state(0, 4), 2));
// A run completed by the byte's last bit is followed by its stuff bit, which
// the entry counts. Last 1, run 1 + 11110000: 1111|0 0000|1.
static_assert(stuff_steps.entry[0xF0][stuff_state(1, 1)] == stuff_entry(stuff_state(1, 1), 2));
static_assert([] {
    for (const auto &row : stuff_steps.entry)
        for (const uint8_t step : row)
            if ((step >> STATE_BITS) > 2)
                return false;
    return true;
}());

// The stuff table again, laid out for the chain of dependent lookups that a
// count runs over a frame's bytes, so that a step is one load and no
// arithmetic on the chain: for each byte a row of the next state for each
// state before it. The row is known before the step, and the load adds the
// state to it unscaled: an address of base and index alone, which AMD's Zen
// cores resolve a cycle sooner than one with a scaled index (4 cycles a step
// against 5, the same as a load and an `and`). The stuff bits lie in rows of
// the same order behind the states' rows, looked up beside the chain at a
// fixed distance from the same place.
constexpr size_t CHAIN_STUFF_BITS = size_t{256} * STUFF_STATES;

struct stuff_chain_table {
    // [STUFF_STATES * byte + state]: the next state; CHAIN_STUFF_BITS on: the stuff bits
    uint8_t entry[2 * CHAIN_STUFF_BITS];
};

constexpr stuff_chain_table make_stuff_chain_table()
{
    stuff_chain_table table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned state = 0; state < STUFF_STATES; ++state) {
            const uint8_t step = stuff_steps.entry[byte][state];
            const size_t at = size_t{STUFF_STATES} * byte + state;
            table.entry[at] = step & STATE_MASK;
            table.entry[CHAIN_STUFF_BITS + at] = static_cast<uint8_t>(step >> STATE_BITS);
        }
    return table;
}

inline constexpr stuff_chain_table stuff_chain = make_stuff_chain_table();

static_assert(sizeof stuff_chain == 4096);

// One byte through the chain: state, the state before the byte, is the state
// after it on return, and the byte's stuff bits are added to stuff_bits.
constexpr void stuff_chain_step(uint32_t &state, uint32_t &stuff_bits, uint8_t byte)
{
    // A product of size_t, which GCC makes one lea; of unsigned, it masked
    // the 32-bit product before the addition.
    const uint8_t *row = stuff_chain.entry + size_t{STUFF_STATES} * byte;
#if defined(__GNUC__)
    // Left to itself, the compiler adds the byte's row offset to the state
    // and then the table: an addition on the chain. The empty asm makes it
    // take the row as it is, before the chain gets here.
    if (!std::is_constant_evaluated())
        asm("" : "+r"(row));
#endif
    stuff_bits += (row + CHAIN_STUFF_BITS)[state];
    state = row[state];
}

} // namespace bitmeter_stuffing

#endif

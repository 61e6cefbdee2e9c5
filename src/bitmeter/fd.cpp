// Bit times of a CAN FD frame. Behind the data an FD frame has a field of
// fixed length (stuff count and CRC with their fixed stuff bits), so every
// count is the plain one plus the dynamic stuff bits from the start of frame
// through the last data bit: the exact count goes over the header and the
// data a byte at a time through the stuffing table, and never needs the CRC;
// the worst case comes from a table worked out at compile time.
//
// The stuffing rule has one exception here: a run whose fifth bit is the
// last data bit (the last DLC bit without data) gets no dynamic stuff bit,
// since the fixed stuff bit before the stuff count, the complement of that
// bit, stands there alone (ISO 11898-1:2015, 10.5; see the header).

#include "echoprobe/bitmeter.h"
#include "stuffing.h"

#include <algorithm>

namespace {

using bitmeter_stuffing::bit_step;
using bitmeter_stuffing::STATE_BITS;
using bitmeter_stuffing::STATE_MASK;
using bitmeter_stuffing::STUFF_STATES;
using bitmeter_stuffing::stuff_bit_step;
using bitmeter_stuffing::stuff_chain_step;
using bitmeter_stuffing::stuff_state;

// ---------------------------------------------------------------------------
// Fields

constexpr uint8_t dlc2len[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The DLC that carries a length byte of 0 to 64: the smallest whose data
// field holds it.
constexpr unsigned len2dlc(unsigned len)
{
    unsigned dlc = 0;
    while (dlc2len[dlc] < len)
        ++dlc;
    return dlc;
}

static_assert(len2dlc(0) == 0 && len2dlc(8) == 8 && len2dlc(9) == 9 && len2dlc(12) == 9);
static_assert(len2dlc(13) == 10 && len2dlc(33) == 14 && len2dlc(49) == 15 && len2dlc(64) == 15);

// SOF through DLC.
constexpr uint32_t BASE_HEADER_BITS = 22;
constexpr uint32_t EXTENDED_HEADER_BITS = 41;

// Fixed stuff bit, stuff count (4), CRC sequence, a fixed stuff bit after
// every fourth bit of stuff count and CRC.
constexpr uint32_t CRC17_FIELD_BITS = 1 + 4 + 17 + 5;
constexpr uint32_t CRC21_FIELD_BITS = 1 + 4 + 21 + 6;
constexpr unsigned LAST_CRC17_DATA_BYTES = 16;

// CRC delimiter, ACK slot, ACK delimiter, end of frame (7), intermission (3).
constexpr uint32_t TAIL_BITS = 13;

// At the data rate without stuff bits: ESI, DLC, then behind the data the
// CRC field and the CRC delimiter.
constexpr uint32_t DATA_RATE_CONTROL_BITS = 1 + 4;
constexpr uint32_t CRC_DELIMITER_BITS = 1;

struct frame_counts {
    uint32_t bits;
    uint32_t data_rate_bits;
};

constexpr frame_counts plain_counts(bool extended, unsigned data_bytes)
{
    const uint32_t crc_field =
        data_bytes <= LAST_CRC17_DATA_BYTES ? CRC17_FIELD_BITS : CRC21_FIELD_BITS;
    const uint32_t data = 8 * data_bytes;
    return {(extended ? EXTENDED_HEADER_BITS : BASE_HEADER_BITS) + data + crc_field + TAIL_BITS,
            DATA_RATE_CONTROL_BITS + data + crc_field + CRC_DELIMITER_BITS};
}

static_assert(plain_counts(false, 0).bits == 62 && plain_counts(true, 0).bits == 81);
static_assert(plain_counts(false, 16).bits == 62 + 128 && plain_counts(false, 20).bits == 67 + 160);
static_assert(plain_counts(true, 64).bits == 86 + 512 && plain_counts(false, 64).bits == 67 + 512);
static_assert(plain_counts(false, 0).data_rate_bits == 33);
static_assert(plain_counts(true, 64).data_rate_bits == 38 + 512);

// ---------------------------------------------------------------------------
// The header in bytes
//
// The header is laid out in bytes so that the data start at a byte boundary,
// behind a lead-in of alternating bits that ends in a 1 before the start of
// frame, a 0: it inserts no stuff bit and the start of frame begins a run.
//
//   base      byte 0      lead-in 01, SOF, identifier bits 10 to 6
//             byte 1      identifier bits 5 to 0, RRS 0, IDE 0
//   extended  byte 0      lead-in 1010101, SOF
//             bytes 1..4  identifier bits 28 to 18, SRR 1, IDE 1, bits 17 to
//                         0, RRS 0
//   both      last byte   FDF 1, res 0, BRS, ESI, DLC
//
// The rate switches inside the last byte, behind BRS, so that byte has a
// table of its own, which keeps the stuff bits of res and before (nominal
// rate) apart from those behind BRS and later (data rate).

constexpr unsigned BASE_HEADER_BYTES = 2; // before the last byte
constexpr unsigned EXTENDED_HEADER_BYTES = 5;
constexpr unsigned MAX_HEADER_BYTES = EXTENDED_HEADER_BYTES;

// The state before the lead-in: its first bit begins a run.
constexpr unsigned BASE_START = stuff_state(1, 1);     // lead-in starts with 0
constexpr unsigned EXTENDED_START = stuff_state(0, 1); // lead-in starts with 1

constexpr uint8_t FDF_AND_RES = 0x2; // 1 then 0
constexpr unsigned CONTROL_TAIL_BITS = 6; // BRS, ESI, DLC

// entry[state][BRS, ESI, DLC as 6 bits]
//   bits 0 to 2: the state after the byte
//   bit 3:       a stuff bit behind FDF or res, at the nominal rate
//   bits 4 to 5: the stuff bits behind BRS, ESI and the DLC bits, 0 to 2
// With DLC 0 the last DLC bit is the last bit before the stuff count: a run
// that ends on it has no stuff bit, and the entry counts none.
struct control_table {
    uint8_t entry[STUFF_STATES][1u << CONTROL_TAIL_BITS];
};

constexpr unsigned CONTROL_NOMINAL_SHIFT = STATE_BITS;
constexpr unsigned CONTROL_DATA_SHIFT = STATE_BITS + 1;

constexpr control_table make_control_table()
{
    control_table table{};
    for (unsigned state = 0; state < STUFF_STATES; ++state)
        for (unsigned tail = 0; tail < 1u << CONTROL_TAIL_BITS; ++tail) {
            const unsigned byte = FDF_AND_RES << CONTROL_TAIL_BITS | tail;
            unsigned next = state;
            unsigned nominal = 0;
            unsigned data = 0;
            const bool no_data = (tail & 0x0Fu) == 0;
            for (int bit = 7; bit >= 0; --bit) {
                const bit_step step = stuff_bit_step(next, (byte >> bit) & 1u);
                next = step.state;
                if (step.stuffed && bit >= static_cast<int>(CONTROL_TAIL_BITS))
                    ++nominal;
                else if (step.stuffed && !(no_data && bit == 0))
                    ++data;
            }
            table.entry[state][tail] = static_cast<uint8_t>(
                data << CONTROL_DATA_SHIFT | nominal << CONTROL_NOMINAL_SHIFT | next);
        }
    return table;
}

constexpr control_table control_steps = make_control_table();

// After a run of four 0 bits FDF breaks it; res, BRS, ESI and DLC 0000 are
// seven 0 bits, 0000 0|1 00: one stuff bit at the data rate.
static_assert(control_steps.entry[stuff_state(0, 4)][0x00] ==
              (1u << CONTROL_DATA_SHIFT | stuff_state(0, 2)));
// After four 1 bits FDF completes the run, 1|0, a stuff bit at the nominal
// rate; it begins a run that res, BRS, ESI and the first DLC bit complete,
// 0 0000|1 000, one at the data rate.
static_assert(control_steps.entry[stuff_state(1, 4)][0x00] ==
              (1u << CONTROL_DATA_SHIFT | 1u << CONTROL_NOMINAL_SHIFT | stuff_state(0, 3)));
// BRS 1, ESI 0, DLC 0000: five 0 bits that end on the last DLC bit of a
// frame without data, and no stuff bit behind them.
static_assert((control_steps.entry[stuff_state(0, 1)][0x20] >> CONTROL_DATA_SHIFT) == 0);
// With data behind it a run that ends on the last DLC bit keeps its stuff
// bit: res 0, BRS 0, ESI 1, DLC 1111 (64 bytes) are 0 0 1 1111|0.
static_assert(control_steps.entry[stuff_state(0, 1)][0x1F] ==
              (1u << CONTROL_DATA_SHIFT | stuff_state(0, 1)));

// The control table laid out for the stuff chain as the data bytes' table
// is (stuffing.h): a row for each BRS, ESI and DLC, the next state for each
// state before them, then the stuff bits in the same order (bit 0 before
// BRS, bits 1 to 2 behind it).
struct control_chain_table {
    uint8_t row[1u << CONTROL_TAIL_BITS][2 * STUFF_STATES];
};

constexpr unsigned CONTROL_CHAIN_DATA_SHIFT = CONTROL_DATA_SHIFT - STATE_BITS;
static_assert(CONTROL_NOMINAL_SHIFT - STATE_BITS == 0);

constexpr control_chain_table make_control_chain_table()
{
    control_chain_table table{};
    for (unsigned tail = 0; tail < 1u << CONTROL_TAIL_BITS; ++tail)
        for (unsigned state = 0; state < STUFF_STATES; ++state) {
            const uint8_t step = control_steps.entry[state][tail];
            table.row[tail][state] = step & STATE_MASK;
            table.row[tail][STUFF_STATES + state] = static_cast<uint8_t>(step >> STATE_BITS);
        }
    return table;
}

constexpr control_chain_table control_chain = make_control_chain_table();

struct header {
    uint8_t byte[MAX_HEADER_BYTES];
    unsigned bytes; // before the last one
    unsigned start; // the stuffing state before byte 0
    unsigned control_tail; // BRS, ESI, DLC
};

constexpr header make_header(uint32_t id, unsigned flags, unsigned dlc)
{
    header made{};
    made.control_tail = ((flags & CANFD_BRS) ? 0x20u : 0u) | ((flags & CANFD_ESI) ? 0x10u : 0u) |
                        (dlc & 0x0Fu);
    if (id & CAN_EFF_FLAG) {
        made.bytes = EXTENDED_HEADER_BYTES;
        made.start = EXTENDED_START;
        made.byte[0] = 0xAA;
        made.byte[1] = static_cast<uint8_t>(id >> 21);
        made.byte[2] = static_cast<uint8_t>(((id >> 18) & 0x07u) << 5 | 0x18u | ((id >> 15) & 0x07u));
        made.byte[3] = static_cast<uint8_t>(id >> 7);
        made.byte[4] = static_cast<uint8_t>((id & 0x7Fu) << 1);
    } else {
        made.bytes = BASE_HEADER_BYTES;
        made.start = BASE_START;
        made.byte[0] = static_cast<uint8_t>(0x40u | ((id >> 6) & 0x1Fu));
        made.byte[1] = static_cast<uint8_t>((id & 0x3Fu) << 2);
    }
    return made;
}

// ---------------------------------------------------------------------------
// The exact count

struct stuff_counts {
    uint32_t nominal; // behind SOF through res
    uint32_t data;    // behind BRS through the last data bit
};

// The stuff table counts a stuff bit behind a byte's last bit, which the
// last data byte does not get. For each byte, bit s is set when, after
// state s, its last bit is the fifth of a run.
struct last_bit_table {
    uint8_t states[256];
};

constexpr last_bit_table make_last_bit_table()
{
    last_bit_table table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned state = 0; state < STUFF_STATES; ++state) {
            bit_step step{state, false};
            for (int bit = 7; bit >= 0; --bit)
                step = stuff_bit_step(step.state, (byte >> bit) & 1u);
            if (step.stuffed)
                table.states[byte] = static_cast<uint8_t>(table.states[byte] | 1u << state);
        }
    return table;
}

constexpr last_bit_table fifth_on_last_bit = make_last_bit_table();

static_assert(STUFF_STATES == 8); // a bit of states[] for each
// 0x00 after two 0 bits: 000|1 00000, the fifth 0 last; after a 1 bit:
// 00000|1 000, not.
static_assert(fifth_on_last_bit.states[0x00] >> stuff_state(0, 2) & 1u);
static_assert(!(fifth_on_last_bit.states[0x00] >> stuff_state(1, 1) & 1u));
// 0x0F after a 0 bit: 0000|1 1111, the stuff bit and 1111 a run of five.
static_assert(fifth_on_last_bit.states[0x0F] >> stuff_state(0, 1) & 1u);

constexpr stuff_counts exact_stuff(const header &head, const uint8_t *data, unsigned len,
                                   unsigned data_bytes)
{
    uint32_t state = head.start;
    uint32_t nominal = 0;
    for (unsigned i = 0; i < head.bytes; ++i)
        stuff_chain_step(state, nominal, head.byte[i]);
    const uint8_t *const control = control_chain.row[head.control_tail];
    const uint8_t control_bits = control[STUFF_STATES + state];
    state = control[state];
    nominal += control_bits & 1u;

    // Without data the control table has left out the stuff bit behind the
    // last DLC bit.
    uint32_t stuffed = static_cast<uint32_t>(control_bits >> CONTROL_CHAIN_DATA_SHIFT);
    if (data_bytes == 0)
        return {nominal, stuffed};
    // The bytes that round the length up to the DLC's are sent as 0.
    const unsigned last = data_bytes - 1;
    const unsigned given = std::min(len, last);
    for (unsigned i = 0; i < given; ++i)
        stuff_chain_step(state, stuffed, data[i]);
    for (unsigned i = given; i < last; ++i)
        stuff_chain_step(state, stuffed, 0);
    const uint8_t last_byte = len == data_bytes ? data[last] : uint8_t{0};
    const uint32_t before_last = state;
    stuff_chain_step(state, stuffed, last_byte);
    stuffed -= (fifth_on_last_bit.states[last_byte] >> before_last) & 1u;
    return {nominal, stuffed};
}

// ---------------------------------------------------------------------------
// The worst case
//
// The most stuff bits before BRS depend on the format alone, those behind it
// on the state that res leaves, BRS, ESI and the DLC: the identifier bits are
// free, the data bits too. Over free bits the most stuff bits come from
// continuing the run: from a run of r, the first after 5 - r bits, then one
// after every 4 (each stuff bit begins the next run). Breaking the run would
// start one of 1, never better: no choice of the bits brings any stuff bit
// sooner, so none brings more before the last data bit, behind which none
// goes.

constexpr int UNREACHABLE = -1;

struct nominal_worst {
    int most[STUFF_STATES]; // by the state behind res; UNREACHABLE
};

// SOF through res, '.' for an identifier bit (free), '0' and '1' fixed:
// SOF, identifier, RRS, IDE, FDF, res; SOF, identifier bits 28 to 18, SRR,
// IDE, bits 17 to 0, RRS, FDF, res.
constexpr char BASE_NOMINAL_BITS[] = "0" "..........." "0010";
constexpr char EXTENDED_NOMINAL_BITS[] = "0" "..........." "11" ".................." "010";
static_assert(sizeof BASE_NOMINAL_BITS - 1 == BASE_HEADER_BITS - 6);
static_assert(sizeof EXTENDED_NOMINAL_BITS - 1 == EXTENDED_HEADER_BITS - 6);

// The most stuff bits over a pattern, for each state it can end in.
constexpr nominal_worst make_nominal_worst(const char *pattern)
{
    nominal_worst worst{};
    for (int &most : worst.most)
        most = UNREACHABLE;
    worst.most[stuff_state(1, 1)] = 0; // before SOF: its 0 begins a run
    for (const char *bit = pattern; *bit; ++bit) {
        nominal_worst next{};
        for (int &most : next.most)
            most = UNREACHABLE;
        for (unsigned state = 0; state < STUFF_STATES; ++state) {
            if (worst.most[state] == UNREACHABLE)
                continue;
            for (unsigned value = 0; value <= 1; ++value) {
                if (*bit != '.' && *bit - '0' != static_cast<int>(value))
                    continue;
                const bit_step step = stuff_bit_step(state, value);
                const int count = worst.most[state] + (step.stuffed ? 1 : 0);
                next.most[step.state] = std::max(next.most[step.state], count);
            }
        }
        worst = next;
    }
    return worst;
}

constexpr nominal_worst base_nominal_worst = make_nominal_worst(BASE_NOMINAL_BITS);
constexpr nominal_worst extended_nominal_worst = make_nominal_worst(EXTENDED_NOMINAL_BITS);

// Stuff bits behind BRS through the data, from the state that res leaves.
constexpr unsigned data_rate_worst(unsigned state, unsigned control_tail, unsigned data_bytes)
{
    unsigned next = state;
    unsigned stuffed = 0;
    for (int bit = static_cast<int>(CONTROL_TAIL_BITS) - 1; bit >= 0; --bit) {
        const bit_step step = stuff_bit_step(next, (control_tail >> bit) & 1u);
        next = step.state;
        // Without data the last DLC bit is the last before the stuff count.
        stuffed += step.stuffed && (data_bytes != 0 || bit != 0) ? 1 : 0;
    }
    // The data bits counted from 1: the k-th stuff bit follows bit
    // 5 - run + 4 (k - 1), if that is not the last.
    const unsigned run = (next & 3u) + 1;
    const unsigned free_bits = 8 * data_bytes;
    const unsigned first = 5 - run;
    if (free_bits > first)
        stuffed += 1 + (free_bits - 1 - first) / 4;
    return stuffed;
}

// entry[extended][BRS, ESI, DLC as 6 bits]: the most stuff bits of such a
// frame, and of them the most behind BRS. One frame has both: the same
// state behind res gives the most before BRS and the most behind it (checked
// below for every entry).
struct worst_entry {
    uint8_t nominal;
    uint8_t data;
};

struct worst_table {
    worst_entry entry[2][1u << CONTROL_TAIL_BITS];
    bool one_frame_has_both;
};

struct kind_worst {
    int nominal;
    int data;
    int total;
};

// Over the states that res can leave: the most before BRS, the most behind
// it, and the most of the two together from one state.
constexpr kind_worst worst_of_kind(const nominal_worst &nominal, unsigned control_tail)
{
    const unsigned data_bytes = dlc2len[control_tail & 0x0Fu];
    kind_worst most{UNREACHABLE, UNREACHABLE, UNREACHABLE};
    for (unsigned state = 0; state < STUFF_STATES; ++state) {
        if (nominal.most[state] == UNREACHABLE)
            continue;
        const int data = static_cast<int>(data_rate_worst(state, control_tail, data_bytes));
        most.nominal = std::max(most.nominal, nominal.most[state]);
        most.data = std::max(most.data, data);
        most.total = std::max(most.total, nominal.most[state] + data);
    }
    return most;
}

constexpr worst_table make_worst_table()
{
    worst_table table{};
    table.one_frame_has_both = true;
    for (unsigned extended = 0; extended <= 1; ++extended)
        for (unsigned tail = 0; tail < 1u << CONTROL_TAIL_BITS; ++tail) {
            const kind_worst most =
                worst_of_kind(extended ? extended_nominal_worst : base_nominal_worst, tail);
            if (most.total != most.nominal + most.data)
                table.one_frame_has_both = false;
            table.entry[extended][tail] = {static_cast<uint8_t>(most.nominal),
                                           static_cast<uint8_t>(most.data)};
        }
    return table;
}

constexpr worst_table worst_stuff = make_worst_table();

static_assert(worst_stuff.one_frame_has_both);
// No data, BRS or ESI: 4 stuff bits at most, 3 before BRS and 1 behind it,
// as in SOF 0, identifier 0000 1111 000, RRS 0, IDE 0, FDF 1, res 0, BRS 0,
// ESI 0, DLC 0000:
//   0 0000|1 1111|0 000 0|1 0 1 0 0 0 0|1 00
// The extended format has 7 before BRS.
static_assert(worst_stuff.entry[0][0x00].nominal == 3 && worst_stuff.entry[0][0x00].data == 1);
static_assert(worst_stuff.entry[1][0x00].nominal == 7 && worst_stuff.entry[1][0x00].data == 1);
// 64 bytes with BRS and ESI: behind res 0, BRS, ESI and DLC 1111 are six 1
// bits, 1111 1|0 1; then the data 1111 0000 1111 ... (F0 bytes) complete a
// run every four bits, each with the stuff bit before them, but the fifth
// bit of the last run is the last data bit, which has none behind it:
// 1 + 127.
static_assert(worst_stuff.entry[0][0x3F].data == 128);

} // namespace

extern "C" uint32_t canfd_frame_length(const struct canfd_frame *frame, enum bitlen_mode mode,
                                       uint32_t *data_bits)
{
    if (data_bits)
        *data_bits = 0;
    const unsigned selected = static_cast<unsigned>(mode);
    if (selected > BITLEN_ACTUAL)
        return 0;

    const uint32_t id = frame->can_id;
    const unsigned len = frame->len;
    if ((id & (CAN_RTR_FLAG | CAN_ERR_FLAG)) || len > CANFD_MAX_DLEN)
        return 0;
    const unsigned flags = frame->flags;
    const bool extended = id & CAN_EFF_FLAG;
    const unsigned dlc = len2dlc(len);
    const unsigned data_bytes = dlc2len[dlc];

    frame_counts counts = plain_counts(extended, data_bytes);
    const header head = make_header(id, flags, dlc);
    stuff_counts stuffed{0, 0};
    if (selected == BITLEN_WORST) {
        const worst_entry &worst = worst_stuff.entry[extended ? 1 : 0][head.control_tail];
        stuffed = {worst.nominal, worst.data};
    } else if (selected == BITLEN_ACTUAL) {
        stuffed = exact_stuff(head, frame->data, len, data_bytes);
    }
    counts.bits += stuffed.nominal + stuffed.data;
    counts.data_rate_bits += stuffed.data;
    if (data_bits && (flags & CANFD_BRS))
        *data_bits = counts.data_rate_bits;
    return counts.bits;
}

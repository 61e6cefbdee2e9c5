// canfd_frame_length() against the bit-by-bit model of the FD frame in
// support/, the model's CRC against values worked by hand and published
// check values, frames worked by hand, and the worst case against a search
// over every frame kind and, for the shortest kinds, against every frame.

#include "echoprobe/bitmeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fd_bitstream_model.h"
#include "support/random_frames.h"

namespace {

namespace model = fd_bitstream_model;

struct counted {
    uint32_t bits;
    uint32_t data_bits;
};

// The record is lent in a heap block of exactly its 72 bytes, so that
// AddressSanitizer catches any read past it.
counted length_of(const struct canfd_frame &frame, bitlen_mode mode)
{
    const auto record = std::make_unique<struct canfd_frame>(frame);
    counted result{0, 0xDEAD};
    result.bits = canfd_frame_length(record.get(), mode, &result.data_bits);
    return result;
}

std::string describe(const struct canfd_frame &frame)
{
    char text[64];
    if (std::snprintf(text, sizeof text, "id %08X len %u flags %X data %02X %02X ...",
                      frame.can_id, frame.len, frame.flags, frame.data[0], frame.data[1]) < 0)
        return "?";
    return text;
}

struct canfd_frame make_frame(uint32_t id, unsigned flags, const std::vector<uint8_t> &data)
{
    struct canfd_frame frame = {};
    frame.can_id = id;
    frame.flags = static_cast<uint8_t>(flags);
    frame.len = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data);
    return frame;
}

::testing::AssertionResult exact_matches_model(const struct canfd_frame &frame)
{
    const auto built = model::measure(frame);
    const counted exact = length_of(frame, BITLEN_ACTUAL);
    const counted plain = length_of(frame, BITLEN_UNSTUFFED);
    const counted worst = length_of(frame, BITLEN_WORST);
    if (exact.bits == built.bits && exact.data_bits == built.data_rate_bits &&
        plain.bits + built.stuff_bits == exact.bits && exact.bits <= worst.bits &&
        plain.data_bits <= exact.data_bits && exact.data_bits <= worst.data_bits &&
        !built.runs_of_six)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << describe(frame) << ": exact " << exact.bits << "/" << exact.data_bits
           << ", bit by bit " << built.bits << "/" << built.data_rate_bits << " with "
           << built.stuff_bits << " stuff bits, plain " << plain.bits << "/" << plain.data_bits
           << ", worst " << worst.bits << "/" << worst.data_bits
           << (built.runs_of_six ? ", the model's stream has six equal bits" : "");
}

// ---------------------------------------------------------------------------
// The model's CRC and stuff count

uint32_t crc_of(model::crc_kind kind, uint32_t start, const std::vector<unsigned> &bits)
{
    uint32_t reg = start;
    for (unsigned bit : bits)
        reg = model::crc_bit(kind, reg, bit);
    return reg;
}

// Worked by hand, the register starting with its top bit set as on the bus.
// CRC-17, polynomial without x^17: 0x1685B.
//   "1":  t = 1 ^ 1 = 0; 0x10000 << 1 cut to 17 bits = 0x00000.
//   "0":  t = 0 ^ 1 = 1; 0x00000 ^ 0x1685B = 0x1685B.
//   "00": then t = 0 ^ 1 = 1 (0x1685B has bit 16 set);
//         0x1685B << 1 = 0x2D0B6, cut: 0x0D0B6; ^ 0x1685B = 0x1B8ED.
//   "01": t = 1 ^ 1 = 0: 0x0D0B6.
// CRC-21, polynomial without x^21: 0x102899.
//   "0":  t = 1; 0x000000 ^ 0x102899 = 0x102899.
//   "00": t = 1; 0x102899 << 1 = 0x205132, cut: 0x005132;
//         ^ 0x102899 = 0x1079AB.
//   "10": the first bit clears the register (t = 0), and from 0 a 0 keeps
//         it 0 (t = 0 ^ 0).
TEST(FdModelCrc, ShortStreamsWorkedByHand)
{
    struct Case {
        model::crc_kind kind;
        std::vector<unsigned> bits;
        uint32_t crc;
    };
    const Case cases[] = {
        {model::CRC17, {}, 0x10000},          {model::CRC17, {1}, 0x00000},
        {model::CRC17, {0}, 0x1685B},         {model::CRC17, {0, 0}, 0x1B8ED},
        {model::CRC17, {0, 1}, 0x0D0B6},      {model::CRC21, {}, 0x100000},
        {model::CRC21, {0}, 0x102899},        {model::CRC21, {0, 0}, 0x1079AB},
        {model::CRC21, {1, 0}, 0x000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(crc_of(c.kind, 1u << (c.kind.width - 1), c.bits), c.crc)
            << "width " << c.kind.width << ", " << c.bits.size() << " bits";
}

// The published check values of the two CAN FD polynomials (the CRC
// catalogue's CRC-17/CAN-FD and CRC-21/CAN-FD): register started at 0, over
// the ASCII bytes "123456789", most significant bit first.
TEST(FdModelCrc, PublishedCheckValues)
{
    std::vector<unsigned> bits;
    for (const char c : std::string("123456789"))
        for (int bit = 7; bit >= 0; --bit)
            bits.push_back((static_cast<unsigned>(c) >> bit) & 1u);
    EXPECT_EQ(crc_of(model::CRC17, 0, bits), 0x04F03u);
    EXPECT_EQ(crc_of(model::CRC21, 0, bits), 0x0ED841u);
}

// Gray code of the count modulo 8, then a parity bit that makes the four
// bits' number of ones even.
TEST(FdModelCrc, StuffCountField)
{
    const uint8_t field[16] = {0b0000, 0b0011, 0b0110, 0b0101, 0b1100, 0b1111, 0b1010, 0b1001,
                               0b0000, 0b0011, 0b0110, 0b0101, 0b1100, 0b1111, 0b1010, 0b1001};
    for (uint32_t count = 0; count < 16; ++count)
        EXPECT_EQ(model::stuff_count_field(count), field[count]) << "count " << count;
}

// ---------------------------------------------------------------------------
// Known frames

// Frames whose bits can be followed by hand, stuff bits as |x. Plain: 62
// bits base, 81 extended, and 8 a data byte, 5 more with the CRC-21; at the
// data rate 33 and 8 a byte, 38 with the CRC-21.
// 555, no data: 0 10101010101 00 1, then res, BRS, ESI and DLC 0000 are
//   six 0 bits: 0 0 0 00|1 00. One stuff bit.
// 555 with BRS: ... 1 0 1, then ESI and DLC 0000 are five 0 bits ending on
//   the last DLC bit: no stuff bit, the fixed stuff bit 1 alone behind them.
// 000, no data: SOF and the identifier are 12 zeros, 00000|1 00000|1 00,
//   RRS and IDE 00, FDF 1, then 0 0 0 00|1 00 as for 555. Three.
// 000 with BRS and ESI: the two of the identifier; FDF 1, res 0, BRS 1,
//   ESI 1, DLC 0000 have no run of five.
// 7FF, eight FF, BRS: 0 11111|0 11111|0 1 00 1 0, BRS 1, ESI 0, DLC 1000,
//   then 64 ones take a stuff bit after every five: 2 + 12.
// 15555555 extended, no data: alternating up to RRS 0, FDF 1, then
//   0 0 0 00|1 00 again.
// 123, 64 zero bytes, BRS: 0 00100100011 00 1 0 has no run of five; BRS 1,
//   ESI 0, DLC 1111, then 512 zeros take one after every five: 102.
// 123, 64 FF bytes, BRS: DLC 1111 and the first data bit make five ones,
//   then 511 ones: 1 + 102.
// Worst: 4 stuff bits base without data (3 with BRS or ESI), 8 extended,
// 19 with 8 bytes, 131 with 64 (see WorstCase below).
struct known_frame {
    uint32_t id;
    unsigned flags;
    std::vector<uint8_t> data;
    counted plain, worst, exact;
};

const known_frame known_frames[] = {
    {0x555, 0, {}, {62, 0}, {66, 0}, {63, 0}},
    {0x555, CANFD_BRS, {}, {62, 33}, {65, 33}, {62, 33}},
    {0x000, 0, {}, {62, 0}, {66, 0}, {65, 0}},
    {0x000, CANFD_BRS | CANFD_ESI, {}, {62, 33}, {65, 33}, {64, 33}},
    {0x7FF, CANFD_BRS, std::vector<uint8_t>(8, 0xFF), {126, 97}, {145, 113}, {140, 109}},
    {CAN_EFF_FLAG | 0x15555555, 0, {}, {81, 0}, {89, 0}, {82, 0}},
    {0x123, CANFD_BRS, std::vector<uint8_t>(64, 0x00), {579, 550}, {710, 678}, {681, 652}},
    {0x123, CANFD_BRS, std::vector<uint8_t>(64, 0xFF), {579, 550}, {710, 678}, {682, 653}},
};

TEST(CanfdFrameLength, KnownFrames)
{
    for (const auto &known : known_frames) {
        const auto frame = make_frame(known.id, known.flags, known.data);
        SCOPED_TRACE(describe(frame));
        for (const auto &[mode, want] : {std::pair{BITLEN_UNSTUFFED, known.plain},
                                         std::pair{BITLEN_WORST, known.worst},
                                         std::pair{BITLEN_ACTUAL, known.exact}}) {
            const counted got = length_of(frame, mode);
            EXPECT_EQ(got.bits, want.bits) << "mode " << mode;
            EXPECT_EQ(got.data_bits, want.data_bits) << "mode " << mode;
        }
        EXPECT_TRUE(exact_matches_model(frame));
    }
}

// Five equal bits that end on the last data bit, or without data on the
// last DLC bit, get no dynamic stuff bit: the fixed stuff bit before the
// stuff count stands there alone, the complement of the last bit, and the
// stuff count does not count it (ISO 11898-1:2015, 10.5). A frame of every
// length code, base and extended, with and without BRS and ESI; without
// data only BRS without ESI ends on such a run (ESI 0, DLC 0000).
//
// Worked by hand:
// 123 with BRS, no data: SOF 0, identifier 00100100011, RRS 0, IDE 0, FDF 1,
//   res 0, BRS 1, ESI 0, DLC 0000:
//     0 00100100011 00 1 0 1 0 0000
//   No run of five before ESI; ESI and DLC are five 0 bits, the fifth the
//   last DLC bit. No stuff bit: 62 bits, the plain count, 33 of them (ESI
//   through the CRC delimiter) at the data rate.
// 123 with BRS, one byte 60: ... BRS 1, ESI 0, DLC 0001, 0110 0000: the
//   data end on five 0 bits, so again none: 70 bits, 41 at the data rate.
// 555, no flags, 55 60: 0 10101010101 00 1, res 0, BRS 0, ESI 0, DLC 0010:
//   res, BRS, ESI and the first two DLC bits are five 0 bits, 0 0 0 00|1 10,
//   a stuff bit at the data rate; then 0101 0101 0110 0000 ends on five 0
//   bits: 1 stuff bit, 79 bits.
// 555 with BRS, AA x 7 0F: ... res 0, BRS 1, ESI 0, DLC 1000, 1010 ...
//   1010 0000 1111: the four 0 bits of 0F complete a run, 0|1 ... 0000|1
//   1111, and the stuff bit and 1111 make five 1 bits that end on the last
//   data bit: 1 stuff bit, 127 bits, 98 at the data rate.
// The rest fill with 55 and end on 60, or with AA and end on 0F; the
// identifiers 555 and 15555555 alternate through res 0, where each leaves
// a run of one.
struct fixed_alone_frame {
    uint32_t id;
    unsigned flags;
    unsigned len;
    bool ends_on_0f; // filled with AA, else 55 and 60 last
    counted plain, exact;
};

constexpr uint32_t ALTERNATING_EXTENDED = CAN_EFF_FLAG | 0x15555555;

const fixed_alone_frame fixed_alone_frames[] = {
    {0x123, CANFD_BRS, 0, false, {62, 33}, {62, 33}},
    {ALTERNATING_EXTENDED, CANFD_BRS, 0, false, {81, 33}, {81, 33}},
    {0x123, CANFD_BRS, 1, false, {70, 41}, {70, 41}},
    {ALTERNATING_EXTENDED, CANFD_ESI, 1, false, {89, 0}, {89, 0}},
    {0x555, 0, 2, false, {78, 0}, {79, 0}},
    {ALTERNATING_EXTENDED, CANFD_BRS | CANFD_ESI, 3, false, {105, 57}, {105, 57}},
    {0x555, CANFD_ESI, 4, false, {94, 0}, {94, 0}},
    {ALTERNATING_EXTENDED, 0, 5, false, {121, 0}, {121, 0}},
    {0x555, CANFD_BRS | CANFD_ESI, 6, false, {110, 81}, {110, 81}},
    {ALTERNATING_EXTENDED, CANFD_BRS, 7, false, {137, 89}, {137, 89}},
    {0x555, CANFD_BRS, 8, true, {126, 97}, {127, 98}},
    {ALTERNATING_EXTENDED, CANFD_ESI, 12, false, {177, 0}, {177, 0}},
    {0x555, 0, 16, false, {190, 0}, {190, 0}},
    {ALTERNATING_EXTENDED, CANFD_BRS | CANFD_ESI, 20, false, {246, 198}, {246, 198}},
    {0x555, CANFD_BRS, 24, false, {259, 230}, {259, 230}},
    {ALTERNATING_EXTENDED, 0, 32, true, {342, 0}, {343, 0}},
    {0x555, CANFD_ESI, 48, false, {451, 0}, {451, 0}},
    {ALTERNATING_EXTENDED, CANFD_BRS | CANFD_ESI, 64, false, {598, 550}, {599, 551}},
    {0x555, CANFD_BRS, 64, true, {579, 550}, {581, 552}},
};

struct canfd_frame fixed_alone(const fixed_alone_frame &row)
{
    std::vector<uint8_t> data(row.len, row.ends_on_0f ? 0xAA : 0x55);
    if (row.len)
        data.back() = row.ends_on_0f ? 0x0F : 0x60;
    return make_frame(row.id, row.flags, data);
}

TEST(CanfdFrameLength, FixedStuffBitAloneBehindFiveEqualBits)
{
    bool dlc_seen[16] = {};
    for (const auto &row : fixed_alone_frames) {
        const auto frame = fixed_alone(row);
        SCOPED_TRACE(describe(frame));
        const counted plain = length_of(frame, BITLEN_UNSTUFFED);
        const counted exact = length_of(frame, BITLEN_ACTUAL);
        EXPECT_EQ(plain.bits, row.plain.bits);
        EXPECT_EQ(plain.data_bits, row.plain.data_bits);
        EXPECT_EQ(exact.bits, row.exact.bits);
        EXPECT_EQ(exact.data_bits, row.exact.data_bits);

        const auto built = model::measure(frame);
        EXPECT_TRUE(built.five_at_data_end);
        EXPECT_EQ(built.stuff_bits, row.exact.bits - row.plain.bits);
        EXPECT_EQ(built.stuff_count, model::stuff_count_field(built.stuff_bits));
        const unsigned fixed = built.data_end;
        EXPECT_EQ(built.stream.bit[fixed], built.stream.bit[fixed - 1] ^ 1u);
        EXPECT_TRUE(exact_matches_model(frame));

        unsigned dlc = 0;
        while (model::dlc2len[dlc] < row.len)
            ++dlc;
        dlc_seen[dlc] = true;
    }
    for (unsigned dlc = 0; dlc < 16; ++dlc)
        EXPECT_TRUE(dlc_seen[dlc]) << "dlc " << dlc;
}

// The two frames worked by hand, bit by bit from ESI (bit 17): ESI and the
// DLC, the data, the fixed stuff bit, the stuff count 0000 (Gray 000,
// parity 0) and the fixed stuff bit after it.
TEST(CanfdFrameLength, FixedStuffBitAloneWorkedByHand)
{
    struct Case {
        std::vector<uint8_t> data;
        std::vector<uint8_t> from_esi;
    };
    const Case cases[] = {
        {{}, {0, 0, 0, 0, 0, /* fixed */ 1, 0, 0, 0, 0, /* fixed */ 1}},
        {{0x60},
         {0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, /* fixed */ 1, 0, 0, 0, 0, /* fixed */ 1}},
    };
    for (const Case &c : cases) {
        const auto frame = make_frame(0x123, CANFD_BRS, c.data);
        SCOPED_TRACE(describe(frame));
        const auto built = model::measure(frame);
        EXPECT_EQ(built.stuff_bits, 0u);
        for (unsigned i = 0; i < c.from_esi.size(); ++i)
            EXPECT_EQ(built.stream.bit[17 + i], c.from_esi[i]) << "bit " << 17 + i;
        EXPECT_EQ(built.data_end, 22 + 8 * c.data.size());
    }
}

// The flags that are no header bits, CANFD_FDF among them, and the
// identifier bits above a base identifier are not part of the frame.
TEST(CanfdFrameLength, IgnoresWhatIsNotOnTheBus)
{
    for (const auto &known : known_frames) {
        const auto frame = make_frame(known.id, known.flags, known.data);
        auto marked = frame;
        marked.flags = static_cast<uint8_t>(marked.flags | CANFD_FDF | 0xF0);
        if (!(marked.can_id & CAN_EFF_FLAG))
            marked.can_id |= 0x1FFFF800;
        for (auto mode : {BITLEN_UNSTUFFED, BITLEN_WORST, BITLEN_ACTUAL}) {
            EXPECT_EQ(length_of(marked, mode).bits, length_of(frame, mode).bits);
            EXPECT_EQ(length_of(marked, mode).data_bits, length_of(frame, mode).data_bits);
        }
    }
}

// Refused: remote requests (CAN FD has none), error frames, length bytes
// above 64, unknown modes. data_bits is cleared then, and a refused mode
// leaves the frame unread.
TEST(CanfdFrameLength, Refusals)
{
    for (uint32_t id : {CAN_RTR_FLAG | 0x123u, CAN_ERR_FLAG | 0x123u, CAN_EFF_FLAG | CAN_RTR_FLAG,
                        CAN_EFF_FLAG | CAN_ERR_FLAG | 0x12345})
        for (auto mode : {BITLEN_UNSTUFFED, BITLEN_WORST, BITLEN_ACTUAL}) {
            const auto frame = make_frame(id, CANFD_BRS, {1, 2, 3});
            EXPECT_EQ(length_of(frame, mode).bits, 0u) << std::hex << id;
            EXPECT_EQ(length_of(frame, mode).data_bits, 0u) << std::hex << id;
        }
    for (unsigned len : {65u, 72u, 255u}) {
        auto frame = make_frame(0x123, CANFD_BRS, {});
        frame.len = static_cast<uint8_t>(len);
        for (auto mode : {BITLEN_UNSTUFFED, BITLEN_WORST, BITLEN_ACTUAL})
            EXPECT_EQ(length_of(frame, mode).bits, 0u) << "len " << len;
    }
    const struct canfd_frame *no_frame = nullptr;
    for (unsigned value : {3u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        uint32_t data_bits = 1;
        EXPECT_EQ(canfd_frame_length(no_frame, static_cast<bitlen_mode>(value), &data_bits), 0u);
        EXPECT_EQ(data_bits, 0u);
        EXPECT_EQ(canfd_frame_length(no_frame, static_cast<bitlen_mode>(value), nullptr), 0u);
    }
}

TEST(CanfdFrameLength, DataBitsMayBeNullAndAreZeroWithoutBrs)
{
    const auto with_brs = make_frame(0x123, CANFD_BRS, {0xFF, 0x00});
    const auto without = make_frame(0x123, 0, {0xFF, 0x00});
    for (auto mode : {BITLEN_UNSTUFFED, BITLEN_WORST, BITLEN_ACTUAL}) {
        EXPECT_EQ(canfd_frame_length(&with_brs, mode, nullptr), length_of(with_brs, mode).bits);
        EXPECT_NE(length_of(with_brs, mode).data_bits, 0u);
        EXPECT_EQ(length_of(without, mode).data_bits, 0u);
    }
}

// A length between two of the DLC's goes on the bus with the larger, the
// bytes added sent as 0, whatever the record holds past its length byte.
TEST(CanfdFrameLength, LengthsBetweenCodesArePaddedWithZeros)
{
    for (const auto &[len, padded] : {std::pair{9u, 12u}, {13u, 16u}, {17u, 20u}, {25u, 32u},
                                      {33u, 48u}, {49u, 64u}, {63u, 64u}}) {
        auto frame = make_frame(0x7FF, CANFD_BRS, std::vector<uint8_t>(len, 0xFF));
        std::fill(frame.data + len, frame.data + CANFD_MAX_DLEN, uint8_t{0xFF});
        auto sent = make_frame(0x7FF, CANFD_BRS, std::vector<uint8_t>(len, 0xFF));
        sent.len = static_cast<uint8_t>(padded);
        for (auto mode : {BITLEN_UNSTUFFED, BITLEN_WORST, BITLEN_ACTUAL}) {
            EXPECT_EQ(length_of(frame, mode).bits, length_of(sent, mode).bits) << "len " << len;
            EXPECT_EQ(length_of(frame, mode).data_bits, length_of(sent, mode).data_bits);
        }
        EXPECT_TRUE(exact_matches_model(frame));
    }
}

TEST(CanfdFrameLengthDifferential, RandomFramesMatchBitByBitModel)
{
    random_frames source(0xFD5EED, {.bias_percent = 40, .stray_percent = 10,
                                    .odd_length_percent = 10});
    unsigned five_at_data_end = 0;
    unsigned per_dlc[16] = {};
    for (int i = 0; i < 100000; ++i) {
        const auto frame = source.next_fd();
        ASSERT_TRUE(exact_matches_model(frame)) << "frame " << i;
        five_at_data_end += model::measure(frame).five_at_data_end;
        unsigned dlc = 0;
        while (model::dlc2len[dlc] < frame.len)
            ++dlc;
        ++per_dlc[dlc];
    }
    // The frames must reach a run that ends on the last data bit, and
    // every length code.
    EXPECT_GT(five_at_data_end, 100u);
    for (unsigned dlc = 0; dlc < 16; ++dlc)
        EXPECT_GT(per_dlc[dlc], 1000u) << "dlc " << dlc;
}

// ---------------------------------------------------------------------------
// The worst case
//
// For every kind of frame (format, BRS, ESI, DLC) a search over all its
// frames at once, by the model's stuffing rule: the bits of the frame, fixed
// or free (identifier and data), one after another, and for each state of
// the rule (the run of equal bits so far) the most stuff bits that any
// choice of the free bits before it reaches, with the choice that reached
// it. That bounds every frame of the kind, and the choice traced back is a
// frame that has it. The stuff bits counted are all of them, or those at
// the nominal rate (behind SOF through res) or at the data rate (behind BRS
// and later) alone.

struct frame_kind {
    bool extended;
    unsigned flags;
    unsigned dlc;
};

enum class counting { all, nominal_rate, data_rate };

struct search_result {
    int most;
    struct canfd_frame frame;
};

constexpr int FREE = 2;

struct bit_pattern {
    std::vector<int> bits; // 0, 1 or FREE, SOF through the last data bit
    size_t brs_at;
};

bit_pattern pattern_of(const frame_kind &kind)
{
    bit_pattern made{{0}, 0}; // SOF
    const auto put = [&made](int value, unsigned width) {
        made.bits.insert(made.bits.end(), width, value);
    };
    put(FREE, 11);
    if (kind.extended) {
        put(1, 2); // SRR, IDE
        put(FREE, 18);
        put(0, 1); // RRS
    } else {
        put(0, 2); // RRS, IDE
    }
    put(1, 1); // FDF
    put(0, 1); // res
    made.brs_at = made.bits.size();
    put((kind.flags & CANFD_BRS) ? 1 : 0, 1);
    put((kind.flags & CANFD_ESI) ? 1 : 0, 1);
    for (int bit = 3; bit >= 0; --bit)
        put(static_cast<int>((kind.dlc >> bit) & 1u), 1);
    put(FREE, 8 * model::dlc2len[kind.dlc]);
    return made;
}

// A state is the model's run after a bit: value 0 or 1 and length 1 to 5
// (5 only behind the last bit, which gets no stuff bit), or none yet.
constexpr size_t STATES = 13;
constexpr size_t NO_RUN = 12;
constexpr int NONE = -1;

size_t state_of(const model::run_of_bits &run)
{
    return run.value > 1 ? NO_RUN : size_t{run.value} * 6 + run.length;
}

model::run_of_bits run_of(size_t state)
{
    model::run_of_bits run;
    if (state != NO_RUN) {
        run.value = static_cast<unsigned>(state / 6);
        run.length = static_cast<unsigned>(state % 6);
    }
    return run;
}

struct cell {
    int most = NONE;
    size_t from = 0;
    unsigned value = 0;
};

using search_table = std::vector<std::array<cell, STATES>>;

// One bit of the pattern: from each state reached, each value it may take.
void search_step(search_table &table, const bit_pattern &pattern, size_t i, counting counted)
{
    const bool last = i + 1 == pattern.bits.size();
    const bool counts = counted == counting::all ||
                        (counted == counting::data_rate) == (i >= pattern.brs_at);
    for (size_t state = 0; state < STATES; ++state) {
        if (table[i][state].most == NONE)
            continue;
        for (unsigned value = 0; value <= 1; ++value) {
            if (pattern.bits[i] != FREE && pattern.bits[i] != static_cast<int>(value))
                continue;
            model::run_of_bits run = run_of(state);
            int most = table[i][state].most;
            if (run.fifth_after(value) && !last) {
                run.stuff();
                most += counts ? 1 : 0;
            }
            cell &next = table[i + 1][state_of(run)];
            if (most > next.most)
                next = {most, state, value};
        }
    }
}

search_result most_stuff_bits(const frame_kind &kind, counting counted)
{
    const bit_pattern pattern = pattern_of(kind);
    const size_t size = pattern.bits.size();
    search_table table(size + 1);
    table[0][NO_RUN].most = 0;
    for (size_t i = 0; i < size; ++i)
        search_step(table, pattern, i, counted);

    search_result result{NONE, {}};
    size_t state = 0;
    for (size_t s = 0; s < STATES; ++s)
        if (table[size][s].most > result.most) {
            result.most = table[size][s].most;
            state = s;
        }
    std::vector<unsigned> bits(size);
    for (size_t i = size; i > 0; --i) {
        bits[i - 1] = table[i][state].value;
        state = table[i][state].from;
    }

    const auto read = [&bits](size_t at, unsigned width) {
        uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = value << 1 | bits[at + i];
        return value;
    };
    auto &frame = result.frame;
    frame.can_id = kind.extended ? CAN_EFF_FLAG | read(1, 11) << 18 | read(14, 18) : read(1, 11);
    frame.flags = static_cast<uint8_t>(kind.flags);
    frame.len = model::dlc2len[kind.dlc];
    const size_t data_at = size - size_t{8} * frame.len;
    for (size_t i = 0; i < frame.len; ++i)
        frame.data[i] = static_cast<uint8_t>(read(data_at + 8 * i, 8));
    return result;
}

// The kernel's worst case (include/linux/can/length.h, the 2023 form): the
// header and data stuffed as n + (n - 1) / 4, then 28 bits of CRC field with
// the CRC-17 (stuff count, CRC, 6 fixed stuff bits, delimiter) or 33 with the
// CRC-21, ACK slot and delimiter, end of frame, intermission.
uint32_t kernel_worst(bool extended, unsigned data_bytes)
{
    const uint32_t stuffed = (extended ? 41 : 22) + 8 * data_bytes;
    return stuffed + (stuffed - 1) / 4 + (data_bytes <= 16 ? 28 : 33) + 1 + 1 + 7 + 3;
}

// Each kind's worst case is reached, by the frame the search traces back,
// and nothing above it is: the search bounds every frame of the kind. That
// frame has the most stuff bits at the nominal rate and the most at the
// data rate at once, so the data-rate bits are a bound too. The kernel's
// formula lies above for every kind, by 1 to 4 bits, as it takes the
// header's fixed bits for free and stuffs behind the last data bit.
TEST(CanfdFrameLengthWorstCase, ReachedAndNeverExceededForEveryKind)
{
    for (bool extended : {false, true})
        for (unsigned flags : {0u, unsigned{CANFD_BRS}, unsigned{CANFD_ESI},
                               unsigned{CANFD_BRS | CANFD_ESI}})
            for (unsigned dlc = 0; dlc < 16; ++dlc) {
                const frame_kind kind{extended, flags, dlc};
                const search_result found = most_stuff_bits(kind, counting::all);
                const int most_nominal = most_stuff_bits(kind, counting::nominal_rate).most;
                const int most_data = most_stuff_bits(kind, counting::data_rate).most;
                SCOPED_TRACE(describe(found.frame));
                EXPECT_EQ(found.most, most_nominal + most_data);

                const auto built = model::measure(found.frame);
                EXPECT_EQ(built.stuff_bits, static_cast<uint32_t>(found.most));
                EXPECT_EQ(built.data_rate_stuff_bits, static_cast<uint32_t>(most_data));
                const counted plain = length_of(found.frame, BITLEN_UNSTUFFED);
                const counted worst = length_of(found.frame, BITLEN_WORST);
                EXPECT_EQ(worst.bits - plain.bits, static_cast<uint32_t>(found.most));
                if (flags & CANFD_BRS) {
                    EXPECT_EQ(worst.data_bits - plain.data_bits, static_cast<uint32_t>(most_data));
                }
                const counted exact = length_of(found.frame, BITLEN_ACTUAL);
                EXPECT_EQ(exact.bits, worst.bits);
                EXPECT_EQ(exact.data_bits, worst.data_bits);
                EXPECT_TRUE(exact_matches_model(found.frame));

                const uint32_t kernel = kernel_worst(extended, model::dlc2len[dlc]);
                EXPECT_GE(kernel - worst.bits, 1u);
                EXPECT_LE(kernel - worst.bits, 4u);
            }
}

// The shortest kinds frame by frame, every base identifier with no data and
// with one data byte of every value, each frame built by the model: the
// worst case is the most that any of them has, in all and at the data rate.
// A base frame of 1 byte without BRS and ESI takes at most 75 bits; without
// data 66, where the kernel counts 67.
TEST(CanfdFrameLengthWorstCase, EveryShortBaseFrame)
{
    for (unsigned flags : {0u, unsigned{CANFD_BRS}, unsigned{CANFD_ESI},
                           unsigned{CANFD_BRS | CANFD_ESI}})
        for (unsigned len = 0; len <= 1; ++len) {
            uint32_t most = 0;
            uint32_t most_data = 0;
            auto frame = make_frame(0, flags, std::vector<uint8_t>(len));
            for (uint32_t id = 0; id <= CAN_SFF_MASK; ++id)
                for (unsigned value = 0; value < (len ? 256u : 1u); ++value) {
                    frame.can_id = id;
                    frame.data[0] = static_cast<uint8_t>(value);
                    const auto built = model::measure(frame);
                    most = std::max(most, built.stuff_bits);
                    most_data = std::max(most_data, built.data_rate_stuff_bits);
                }
            SCOPED_TRACE(describe(frame));
            const counted plain = length_of(frame, BITLEN_UNSTUFFED);
            const counted worst = length_of(frame, BITLEN_WORST);
            EXPECT_EQ(worst.bits, plain.bits + most);
            EXPECT_EQ(worst.data_bits, (flags & CANFD_BRS) ? plain.data_bits + most_data : 0u);
            EXPECT_EQ(most_stuff_bits({false, flags, len}, counting::all).most,
                      static_cast<int>(most));
        }
    EXPECT_EQ(length_of(make_frame(0, 0, {0}), BITLEN_WORST).bits, 75u);
    EXPECT_EQ(length_of(make_frame(0, 0, {}), BITLEN_WORST).bits, 66u);
    EXPECT_EQ(kernel_worst(false, 0), 67u);
}

} // namespace

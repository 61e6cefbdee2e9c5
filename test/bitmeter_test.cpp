#include "echoprobe/bitmeter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/bitstream_model.h"
#include "support/random_frames.h"

namespace {

struct can_frame make_frame(uint32_t id, const std::vector<uint8_t> &data)
{
    struct can_frame frame = {};
    frame.can_id = id;
    frame.len = static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size() && i < CAN_MAX_DLEN; ++i)
        frame.data[i] = data[i];
    return frame;
}

std::string describe(const struct can_frame &frame)
{
    char text[64];
    int at = std::snprintf(text, sizeof text, "id %08X len %u data", frame.can_id, frame.len);
    for (uint8_t byte : frame.data)
        at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " %02X", byte);
    return text;
}

// The record is lent in a heap block of exactly its 16 bytes, so that
// AddressSanitizer catches any read past the classic record.
uint32_t length_of(const struct can_frame &frame, bitlen_mode mode)
{
    const auto record = std::make_unique<struct can_frame>(frame);
    return can_frame_length(record.get(), mode, CAN_MTU);
}

::testing::AssertionResult exact_matches_model(const struct can_frame &frame)
{
    const uint32_t exact = length_of(frame, BITLEN_ACTUAL);
    const uint32_t model = bitstream_model::measure(frame).bits;
    const uint32_t plain = length_of(frame, BITLEN_UNSTUFFED);
    const uint32_t worst = length_of(frame, BITLEN_WORST);
    if (exact == model && plain <= exact && exact <= worst)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << describe(frame) << ": exact " << exact << ", bit by bit " << model << ", plain "
           << plain << ", worst " << worst;
}

const std::vector<uint8_t> none;
const std::vector<uint8_t> eight_00(8, 0x00);
const std::vector<uint8_t> eight_ff(8, 0xFF);
const std::vector<uint8_t> eight_55(8, 0x55);
const std::vector<uint8_t> eight_aa(8, 0xAA);
const std::vector<uint8_t> counting{1, 2, 3, 4, 5, 6, 7, 8};

struct known_frame {
    uint32_t id;
    std::vector<uint8_t> data;
    uint32_t plain, worst, exact, stuff_bits;
    uint16_t crc;
};

const known_frame known_frames[] = {
    {0x00000123, none, 47, 55, 48, 1, 0x6858},
    {0x00000123, {0x00}, 55, 65, 58, 3, 0x6067},
    {0x00000123, {0xFF}, 55, 65, 60, 5, 0x60F2},
    {0x00000123, eight_00, 111, 135, 125, 14, 0x044E},
    {0x00000123, eight_ff, 111, 135, 124, 13, 0x6284},
    {0x00000123, counting, 111, 135, 119, 8, 0x64EF},
    {0x00000000, none, 47, 55, 53, 6, 0x0000},
    {0x00000000, eight_00, 111, 135, 127, 16, 0x145B},
    {0x000007FF, none, 47, 55, 50, 3, 0x272F},
    {0x00000555, eight_55, 111, 135, 112, 1, 0x1B04},
    {0x40000123, none, 47, 55, 48, 1, 0x1B9D},
    {0x92345678, none, 67, 80, 69, 2, 0x6C97},
    {0x92345678, {0x00}, 75, 90, 80, 5, 0x1EF9},
    {0x92345678, {0xFF}, 75, 90, 77, 2, 0x1E6C},
    {0x92345678, eight_00, 131, 160, 145, 14, 0x42BB},
    {0x92345678, eight_ff, 131, 160, 144, 13, 0x2471},
    {0x80000000, none, 67, 80, 74, 7, 0x4610},
    {0x80000000, eight_00, 131, 160, 150, 19, 0x3DAF},
};

TEST(CanFrameLength, KnownFramesInAllModes)
{
    for (const auto &known : known_frames) {
        const auto frame = make_frame(known.id, known.data);
        SCOPED_TRACE(describe(frame));
        const uint32_t plain = length_of(frame, BITLEN_UNSTUFFED);
        const uint32_t exact = length_of(frame, BITLEN_ACTUAL);
        EXPECT_EQ(plain, known.plain);
        EXPECT_EQ(length_of(frame, BITLEN_WORST), known.worst);
        EXPECT_EQ(exact, known.exact);
        EXPECT_EQ(exact - plain, known.stuff_bits);

        const auto model = bitstream_model::measure(frame);
        EXPECT_EQ(model.crc, known.crc);
        EXPECT_EQ(model.stuff_bits, known.stuff_bits);
        EXPECT_EQ(model.bits, known.exact);
    }
}

// The error flag, and in the standard format identifier bits 11 to 28, are
// not part of the frame's bit stream.
TEST(CanFrameLength, IgnoresErrorFlagAndBitsAboveStandardIdentifier)
{
    for (const auto &known : known_frames) {
        std::vector<uint32_t> variants{known.id | CAN_ERR_FLAG};
        if (!(known.id & CAN_EFF_FLAG)) {
            variants.push_back(known.id | 0x800);
            variants.push_back(known.id | 0x1FFFF800 | CAN_ERR_FLAG);
        }
        for (uint32_t id : variants) {
            const auto frame = make_frame(id, known.data);
            SCOPED_TRACE(describe(frame));
            EXPECT_EQ(length_of(frame, BITLEN_UNSTUFFED), known.plain);
            EXPECT_EQ(length_of(frame, BITLEN_WORST), known.worst);
            EXPECT_EQ(length_of(frame, BITLEN_ACTUAL), known.exact);
        }
    }
}

// A refused request does not touch the frame, so a null pointer is safe.
TEST(CanFrameLength, RefusesOtherRecordSizesWithoutReadingTheFrame)
{
    const struct canfd_frame *no_frame = nullptr;
    for (int mtu : {72, 0, 15, 17, -16, INT_MIN, INT_MAX})
        for (auto mode : {BITLEN_UNSTUFFED, BITLEN_WORST, BITLEN_ACTUAL}) {
            EXPECT_EQ(can_frame_length(no_frame, mode, mtu), 0u)
                << "mtu " << mtu << " mode " << mode;
        }
}

TEST(CanFrameLength, RefusesUnknownModes)
{
    const auto frame = make_frame(0x123, counting);
    const struct canfd_frame *no_frame = nullptr;
    for (unsigned value : {3u, 4u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        const auto mode = static_cast<bitlen_mode>(value);
        EXPECT_EQ(length_of(frame, mode), 0u) << "mode " << value;
        EXPECT_EQ(can_frame_length(no_frame, mode, CAN_MTU), 0u);
    }
}

// Plain: the stuffed region (start of frame through CRC, 34 + 8n or
// 54 + 8n bits) and 13 more. Worst: one stuff bit after the region's first
// five bits and after every four further bits.
TEST(CanFrameLength, PlainAndWorstCountsTakeAnyLengthByte)
{
    for (uint32_t id : {0x123u, 0x92345678u})
        for (unsigned len = 0; len <= 255; ++len) {
            struct can_frame frame = {};
            frame.can_id = id;
            frame.len = static_cast<uint8_t>(len);
            const uint32_t region = (id & CAN_EFF_FLAG ? 54 : 34) + 8 * len;
            SCOPED_TRACE(describe(frame));
            EXPECT_EQ(length_of(frame, BITLEN_UNSTUFFED), region + 13);
            EXPECT_EQ(length_of(frame, BITLEN_WORST), region + 13 + (region - 1) / 4);
        }

    struct can_frame twelve = {};
    twelve.can_id = 0x123;
    twelve.len = 12;
    EXPECT_EQ(length_of(twelve, BITLEN_UNSTUFFED), 143u);
    EXPECT_EQ(length_of(twelve, BITLEN_WORST), 175u);
}

// The working buffer holds 8 data bytes; a longer data field is no classic
// frame. length_of() lends exactly 16 bytes, so a read past them would show.
TEST(CanFrameLength, ExactCountRefusesDataFieldsBeyondEightBytes)
{
    for (uint32_t id : {0x123u, 0x92345678u, 0x20000123u})
        for (unsigned len : {9u, 12u, 15u, 16u, 64u, 255u}) {
            struct can_frame frame = make_frame(id, eight_ff);
            frame.len = static_cast<uint8_t>(len);
            SCOPED_TRACE(describe(frame));
            EXPECT_EQ(length_of(frame, BITLEN_ACTUAL), 0u);
            EXPECT_NE(length_of(frame, BITLEN_UNSTUFFED), 0u);
        }
}

// A remote request has no data field on the bus; its DLC field carries the
// length byte. The data bytes of the record must not count in any mode.
TEST(CanFrameLength, RemoteRequestsHaveNoDataField)
{
    for (uint32_t id :
         {0x40000123u, 0x40000000u, 0x400007FFu, 0xD2345678u, 0xC0000000u, 0xDFFFFFFFu})
        for (unsigned len = 0; len <= 15; ++len) {
            const bool extended = id & CAN_EFF_FLAG;
            uint32_t exact[2] = {};
            for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
                struct can_frame frame = make_frame(id, std::vector<uint8_t>(8, fill));
                frame.len = static_cast<uint8_t>(len);
                SCOPED_TRACE(describe(frame));
                EXPECT_EQ(length_of(frame, BITLEN_UNSTUFFED), extended ? 67u : 47u);
                EXPECT_EQ(length_of(frame, BITLEN_WORST), extended ? 80u : 55u);
                EXPECT_TRUE(exact_matches_model(frame));
                exact[fill & 1] = length_of(frame, BITLEN_ACTUAL);
            }
            EXPECT_EQ(exact[0], exact[1]) << "data bytes counted, len " << len;
        }
}

// The 4-bit DLC field cannot carry a larger length byte.
TEST(CanFrameLength, ExactCountRefusesRemoteRequestsBeyondFifteen)
{
    for (uint32_t id : {0x40000123u, 0xD2345678u})
        for (unsigned len : {16u, 64u, 255u}) {
            struct can_frame frame = make_frame(id, none);
            frame.len = static_cast<uint8_t>(len);
            SCOPED_TRACE(describe(frame));
            EXPECT_EQ(length_of(frame, BITLEN_ACTUAL), 0u);
            EXPECT_EQ(length_of(frame, BITLEN_UNSTUFFED), id & CAN_EFF_FLAG ? 67u : 47u);
        }
}

TEST(CanFrameLengthDifferential, RandomFramesMatchBitByBitModel)
{
    random_frames source(0x5EED1234, {.bias_percent = 40, .rtr_percent = 10, .stray_percent = 10});
    unsigned ending_in_stuff_bit = 0;
    for (int i = 0; i < 200000; ++i) {
        const auto frame = source.next();
        ASSERT_TRUE(exact_matches_model(frame)) << "frame " << i;
        ending_in_stuff_bit += bitstream_model::measure(frame).stuff_after_crc;
    }
    // The frames must reach the case of a run whose fifth bit is the last
    // CRC bit.
    EXPECT_GT(ending_in_stuff_bit, 0u);
}

const std::vector<uint8_t> data_patterns[] = {
    none,     {0x00},   {0xFF},   {0x55},   {0xAA},       eight_00,
    eight_ff, eight_55, eight_aa, counting, {0x0F, 0xF0}, {0x07, 0xC1, 0xF0},
};

TEST(CanFrameLengthDifferential, EveryStandardIdentifier)
{
    for (uint32_t id = 0; id <= CAN_SFF_MASK; ++id)
        for (uint32_t rtr : {0u, CAN_RTR_FLAG})
            for (const auto &data : data_patterns)
                ASSERT_TRUE(exact_matches_model(make_frame(id | rtr, data)));
}

// Runs of ones in zeros and of zeros in ones at every place of the
// extended identifier.
TEST(CanFrameLengthDifferential, ExtendedIdentifierRuns)
{
    for (unsigned start = 0; start < 29; ++start)
        for (unsigned width = 1; width <= 10; ++width) {
            const uint32_t run = (((1u << width) - 1) << start) & CAN_EFF_MASK;
            for (uint32_t bits : {run, ~run & CAN_EFF_MASK})
                for (uint32_t rtr : {0u, CAN_RTR_FLAG})
                    for (const auto &data : data_patterns)
                        ASSERT_TRUE(
                            exact_matches_model(make_frame(CAN_EFF_FLAG | rtr | bits, data)));
        }
}

// Every byte value at every place of the data field, on quiet backgrounds.
TEST(CanFrameLengthDifferential, EveryByteAtEveryPlace)
{
    for (uint32_t id : {0x000u, 0x7FFu, 0x80000000u, 0x9FFFFFFFu})
        for (uint8_t background : {uint8_t{0x00}, uint8_t{0xFF}})
            for (unsigned len = 1; len <= CAN_MAX_DLEN; ++len)
                for (unsigned place = 0; place < len; ++place)
                    for (unsigned value = 0; value <= 0xFF; ++value) {
                        std::vector<uint8_t> data(len, background);
                        data[place] = static_cast<uint8_t>(value);
                        ASSERT_TRUE(exact_matches_model(make_frame(id, data)));
                    }
}

// A data field of len bytes of background with runs of the given lengths,
// of alternating values, written one after the other from bit `start` on
// (bit 0 the first byte's most significant); runs past the field are cut off.
std::vector<uint8_t> data_with_runs(unsigned len, uint8_t background,
                                    const std::vector<unsigned> &runs, unsigned start,
                                    unsigned value)
{
    std::vector<uint8_t> data(len, background);
    unsigned at = start;
    for (unsigned run : runs) {
        for (unsigned i = 0; i < run && at < 8 * len; ++i, ++at) {
            const auto bit = static_cast<uint8_t>(0x80u >> (at % 8));
            data[at / 8] = static_cast<uint8_t>(value ? data[at / 8] | bit : data[at / 8] & ~bit);
        }
        value ^= 1u;
    }
    return data;
}

// The runs written from every bit of the data field, either value first.
::testing::AssertionResult runs_match_model(uint32_t id, unsigned len, uint8_t background,
                                            const std::vector<unsigned> &runs, unsigned &frames)
{
    for (unsigned start = 0; start < 8 * len; ++start)
        for (unsigned first_value : {0u, 1u}) {
            auto result = exact_matches_model(
                make_frame(id, data_with_runs(len, background, runs, start, first_value)));
            if (!result)
                return result << " (runs from bit " << start << ")";
            ++frames;
        }
    return ::testing::AssertionSuccess();
}

// Runs of chosen lengths written into an alternating data field from every
// bit of it on: single long runs, and chains of runs where each begins right
// after a stuff bit (5 then 4, 10 then 4 ...), across byte edges, into the CRC
// and cut off by the end of the data field.
TEST(CanFrameLengthDifferential, RunsFromEveryBitOfTheDataField)
{
    const std::vector<std::vector<unsigned>> run_lengths = {
        {4},       {5},          {6},       {9},       {10},      {11},       {14},
        {15},      {16},         {20},      {25},      {40},      {64},       {5, 4},
        {5, 4, 4}, {5, 4, 4, 4}, {10, 4},   {15, 4},   {5, 9},    {5, 9, 4},  {5, 5, 4},
        {4, 5, 4}, {5, 3, 4},    {5, 4, 9}, {9, 1, 4}, {10, 5},   {5, 10, 4}, {20, 4, 4}};
    unsigned frames = 0;
    for (uint32_t id : {0x555u, 0x2AAu, 0x95555555u, 0x8AAAAAAAu})
        for (unsigned len = 1; len <= CAN_MAX_DLEN; ++len)
            for (uint8_t background : {uint8_t{0x55}, uint8_t{0xAA}})
                for (const auto &runs : run_lengths)
                    ASSERT_TRUE(runs_match_model(id, len, background, runs, frames));
    EXPECT_GT(frames, 100000u);
}

} // namespace

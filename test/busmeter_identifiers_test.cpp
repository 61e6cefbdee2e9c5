// busmeter's busiest identifiers: exact for standard identifiers and while
// the extended ones have their places, and within the bound the output states
// once more of them than places came; checked against the true bus time of
// each identifier, counted here.

#include "identifiers.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace busmeter;

namespace {

constexpr double BPS = 500000.0;

struct truth {
    std::map<std::uint32_t, double> seconds; // by key
    double total = 0;
};

// A frame of so many bits for the identifier word, into the table and the truth.
void send(identifier_table *t, truth *real, std::uint32_t can_id, std::uint32_t bits)
{
    frame_bits b{};
    b.exact_nominal = bits;
    count_identifier(t, can_id, b, nullptr);
    const std::uint32_t key =
        can_id & CAN_EFF_FLAG ? can_id & (CAN_EFF_FLAG | CAN_EFF_MASK) : can_id & CAN_SFF_MASK;
    real->seconds[key] += bits / BPS;
    real->total += bits / BPS;
}

// Each figure listed within its stated error of the truth, from below; and
// no identifier left out with more bus time than the bound, nor more than
// the last one listed could have.
void expect_within_bounds(const identifier_table &t, const truth &real)
{
    busiest top[TOP_IDENTIFIERS];
    const std::size_t n = busiest_identifiers(&t, top);
    ASSERT_GT(n, 0u);
    const double bound = unplaced_bound_seconds(&t);
    for (std::size_t i = 0; i < n; ++i) {
        const double true_seconds = real.seconds.at(top[i].key);
        EXPECT_LE(top[i].seconds, true_seconds + 1e-12) << std::hex << top[i].key;
        EXPECT_GE(top[i].seconds + top[i].error_seconds, true_seconds - 1e-12)
            << std::hex << top[i].key;
    }
    const double last = top[n - 1].seconds + top[n - 1].error_seconds;
    for (const auto &[key, seconds] : real.seconds) {
        bool listed = false;
        for (std::size_t i = 0; i < n; ++i)
            listed = listed || top[i].key == key;
        if (!listed) {
            EXPECT_LE(seconds, std::max(bound, last) + 1e-12) << std::hex << key;
        }
    }
}

} // namespace

// A standard identifier and an extended one of the same number are two.
TEST(Identifiers, StandardAndExtendedOfOneNumberApart)
{
    auto t = std::make_unique<identifier_table>();
    start_identifiers(t.get(), 500000, 0);
    truth real;
    for (int i = 0; i < 3; ++i)
        send(t.get(), &real, 0x123, 100);
    send(t.get(), &real, CAN_EFF_FLAG | 0x123, 150);
    busiest top[TOP_IDENTIFIERS];
    ASSERT_EQ(busiest_identifiers(t.get(), top), 2u);
    EXPECT_EQ(top[0].key, 0x123u);
    EXPECT_EQ(top[0].frames, 3u);
    EXPECT_EQ(top[1].key, CAN_EFF_FLAG | 0x123u);
    EXPECT_EQ(top[1].frames, 1u);
    EXPECT_EQ(unplaced_bound_seconds(t.get()), 0.0);
}

// More extended identifiers than places, many of them first, then two heavy
// senders that come late (one standard, one extended) with most of the bus:
// both ranked first, their figures whole, and every figure within its bound.
TEST(Identifiers, HeavySendersComingLateAreRankedAmongMoreIdentifiersThanPlaces)
{
    auto t = std::make_unique<identifier_table>();
    start_identifiers(t.get(), 500000, 0);
    truth real;
    std::mt19937 draw(7);
    for (std::size_t i = 0; i < 4 * EXTENDED_SLOTS; ++i)
        send(t.get(), &real, CAN_EFF_FLAG | (static_cast<std::uint32_t>(draw()) & CAN_EFF_MASK),
             80 + static_cast<std::uint32_t>(draw() % 60));
    for (int i = 0; i < 20000; ++i) {
        send(t.get(), &real, 0x7FF, 111);
        send(t.get(), &real, CAN_EFF_FLAG | 0x1ABCDEF0, 131);
        if (i % 4 == 0)
            send(t.get(), &real, CAN_EFF_FLAG | (static_cast<std::uint32_t>(draw()) & CAN_EFF_MASK), 90);
    }
    EXPECT_GT(t->replaced, 0u);
    busiest top[TOP_IDENTIFIERS];
    ASSERT_EQ(busiest_identifiers(t.get(), top), TOP_IDENTIFIERS);
    EXPECT_EQ(top[0].key, CAN_EFF_FLAG | 0x1ABCDEF0u);
    EXPECT_EQ(top[1].key, 0x7FFu);
    EXPECT_EQ(top[1].frames, 20000u);
    EXPECT_DOUBLE_EQ(top[1].seconds, 20000 * 111 / BPS);
    EXPECT_EQ(top[1].error_seconds, 0.0);
    EXPECT_EQ(top[0].frames, 20000u); // never given up: whole since it came
    EXPECT_DOUBLE_EQ(top[0].seconds, 20000 * 131 / BPS);
    EXPECT_GT(real.seconds.at(CAN_EFF_FLAG | 0x1ABCDEF0u) / real.total, 0.35);
    EXPECT_LT(unplaced_bound_seconds(t.get()), top[2].seconds + top[2].error_seconds + 1e-9);
    expect_within_bounds(*t, real);
}

// As many extended identifiers as places or fewer: exact.
TEST(Identifiers, ExactWhileEveryIdentifierHasItsPlace)
{
    auto t = std::make_unique<identifier_table>();
    start_identifiers(t.get(), 500000, 0);
    truth real;
    // One bucket's worth for each bucket at most: keys chosen by their bucket.
    std::size_t placed = 0;
    for (std::uint32_t id = 1; placed < 1000; ++id, ++placed)
        for (int n = 0; n < static_cast<int>(id % 7) + 1; ++n)
            send(t.get(), &real, CAN_EFF_FLAG | id, 100);
    EXPECT_EQ(t->replaced, 0u);
    EXPECT_EQ(unplaced_bound_seconds(t.get()), 0.0);
    expect_within_bounds(*t, real);
    busiest top[TOP_IDENTIFIERS];
    busiest_identifiers(t.get(), top);
    for (const busiest &b : top)
        EXPECT_DOUBLE_EQ(b.seconds, real.seconds.at(b.key));
}

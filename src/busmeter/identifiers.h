// busmeter: the bus time of each identifier of an interface, for its busiest.
//
// Standard identifiers (2048 of them) are counted exactly, each in a place of
// its own. Extended ones (2^29) cannot all have one in fixed memory: they
// share EXTENDED_SLOTS places, in buckets of BUCKET_WAYS, by Space-Saving
// within each bucket (Metwally, Agrawal and El Abbadi, 2005). An identifier
// new to a full bucket takes the place of the one there with the least bus
// time, and inherits that bus time as its error: what it may have had before
// it got its place. So each place's figures are exact from the frame that
// gave it its place, the identifier's bus time lies between those and that
// plus its error, and an identifier without a place has had no more bus time
// than its bucket's least. While no bucket has given up a place, every figure
// is exact. The output says which, and the bound.
#ifndef ECHOPROBE_BUSMETER_IDENTIFIERS_H
#define ECHOPROBE_BUSMETER_IDENTIFIERS_H

#include "frame_bits.h"

#include <linux/can.h>

#include <cstddef>
#include <cstdint>

namespace busmeter {

constexpr std::size_t STANDARD_IDENTIFIERS = CAN_SFF_MASK + 1;
constexpr unsigned BUCKET_BITS = 9;
constexpr std::size_t BUCKET_WAYS = 8;
constexpr std::size_t EXTENDED_SLOTS = (std::size_t{1} << BUCKET_BITS) * BUCKET_WAYS;

// An identifier's figures since it had its place.
struct identifier_count {
    std::uint64_t frames;
    std::uint64_t exact_bits;
    std::uint64_t exact_data_bits;
};

// One interface's identifiers. The keys and the bus times of a bucket, which
// a search reads, lie in a cache line each.
struct identifier_table {
    identifier_count standard[STANDARD_IDENTIFIERS];
    // Extended: key CAN_EFF_FLAG | identifier (0: a free place), the bus
    // time in seconds with the error inherited, and that error.
    alignas(64) std::uint32_t keys[EXTENDED_SLOTS];
    alignas(64) double upper_seconds[EXTENDED_SLOTS];
    double error_seconds[EXTENDED_SLOTS];
    identifier_count extended[EXTENDED_SLOTS];
    double seconds_per_bit; // at the nominal and the data rate
    double seconds_per_data_bit;
    std::uint64_t replaced; // places given up to a new identifier
};

// Ready for an interface of these rates (data 0: none).
void start_identifiers(identifier_table *t, std::uint64_t nominal_bps, std::uint64_t data_bps);

// The place of an extended identifier (key with CAN_EFF_FLAG): the one it
// has, or one it is given now (free, or the least's of its bucket).
std::int16_t extended_place(identifier_table *t, std::uint32_t key);

// A data or remote frame's bits counted for its identifier (the identifier
// word as parse_canframe gives it). place, when not null, is where an
// extended one was counted last (or -1); it is looked at first, and left
// where it is counted now.
inline void count_identifier(identifier_table *t, std::uint32_t can_id, const frame_bits &bits,
                             std::int16_t *place)
{
    identifier_count *c;
    if (!(can_id & CAN_EFF_FLAG)) {
        c = &t->standard[can_id & CAN_SFF_MASK];
    } else {
        const std::uint32_t key = can_id & (CAN_EFF_FLAG | CAN_EFF_MASK);
        std::int16_t at = place ? *place : std::int16_t{-1};
        if (at < 0 || t->keys[at] != key) {
            at = extended_place(t, key);
            if (place)
                *place = at;
        }
        t->upper_seconds[at] += static_cast<double>(bits.exact_nominal) * t->seconds_per_bit +
                                static_cast<double>(bits.exact_data) * t->seconds_per_data_bit;
        c = &t->extended[at];
    }
    ++c->frames;
    c->exact_bits += bits.exact_nominal;
    c->exact_data_bits += bits.exact_data;
}

struct busiest {
    std::uint32_t key;       // CAN_EFF_FLAG and the identifier, or a standard one
    std::uint64_t frames;    // since it had its place
    double seconds;          // its bus time since then, exact
    double error_seconds;    // what it may have had before: 0 for exact figures
};
constexpr std::size_t TOP_IDENTIFIERS = 10;

// The identifiers with the most bus time (their figures with the error
// added; ties by the smaller key), most first; returns how many (at most
// TOP_IDENTIFIERS).
std::size_t busiest_identifiers(const identifier_table *t, busiest *out);

// The most bus time an identifier without a place can have had: the largest
// least bus time of the buckets that gave up a place (0: none did, every
// figure is exact).
double unplaced_bound_seconds(const identifier_table *t);

} // namespace busmeter

#endif

// Echo times of a run, in whole microseconds, kept in a fixed table of
// buckets: no memory is allocated, whatever the length of the run.
//
// Below 32 us each microsecond has a bucket of its own; above, every power
// of two is split into 16 buckets of equal width, so a bucket is at most
// 1/16 of its lower bound wide. A percentile is given as the upper bound of
// its bucket (never above the maximum seen): exact below 32 us, otherwise at
// most 6.25 % above the true value, never below it. Minimum, mean and maximum
// are exact.
#pragma once

#include <cstdint>

inline constexpr unsigned ECHO_TIME_EXACT_BELOW = 32;  // us: one bucket each
inline constexpr unsigned ECHO_TIME_SUB_BUCKETS = 16;  // per power of two above
// 32 exact buckets, then 16 for each power of two from 2^5 to 2^63.
inline constexpr unsigned ECHO_TIME_BUCKETS = ECHO_TIME_EXACT_BELOW + (64 - 5) * ECHO_TIME_SUB_BUCKETS;

struct echo_times {
    std::uint64_t count;
    std::uint64_t sum_us;
    std::uint64_t min_us;
    std::uint64_t max_us;
    std::uint64_t buckets[ECHO_TIME_BUCKETS];
};

void add_echo_time(echo_times *times, std::uint64_t us);

// The smallest time at or below which the given share (0 to 1) of the echoes
// lie, as the upper bound of its bucket; 0 when there are none.
std::uint64_t echo_time_percentile(const echo_times &times, double share);

// The bucket that holds the time, and the largest time it holds.
unsigned echo_time_bucket(std::uint64_t us);
std::uint64_t echo_time_bucket_top(unsigned bucket);

#include "echo_times.h"

#include <bit>
#include <cmath>

unsigned echo_time_bucket(std::uint64_t us)
{
    if (us < ECHO_TIME_EXACT_BELOW)
        return static_cast<unsigned>(us);
    // The power of two at or below the time, and the time's next four bits.
    const unsigned power = 63U - static_cast<unsigned>(std::countl_zero(us));
    const auto sub = static_cast<unsigned>((us >> (power - 4)) & (ECHO_TIME_SUB_BUCKETS - 1));
    return ECHO_TIME_EXACT_BELOW + (power - 5) * ECHO_TIME_SUB_BUCKETS + sub;
}

std::uint64_t echo_time_bucket_top(unsigned bucket)
{
    if (bucket < ECHO_TIME_EXACT_BELOW)
        return bucket;
    const unsigned power = (bucket - ECHO_TIME_EXACT_BELOW) / ECHO_TIME_SUB_BUCKETS + 5;
    const std::uint64_t sub = (bucket - ECHO_TIME_EXACT_BELOW) % ECHO_TIME_SUB_BUCKETS;
    const std::uint64_t width = std::uint64_t{1} << (power - 4);
    // The top bucket ends at the largest 64-bit number; the sum wraps to it.
    return (std::uint64_t{1} << power) + (sub + 1) * width - 1;
}

void add_echo_time(echo_times *times, std::uint64_t us)
{
    if (times->count == 0 || us < times->min_us)
        times->min_us = us;
    if (us > times->max_us)
        times->max_us = us;
    ++times->count;
    times->sum_us += us;
    ++times->buckets[echo_time_bucket(us)];
}

std::uint64_t echo_time_percentile(const echo_times &times, double share)
{
    if (times.count == 0)
        return 0;
    // The rank of the echo that the share reaches: the 99th percentile of
    // 1000 echoes is the 990th smallest.
    auto rank = static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(times.count)));
    if (rank == 0)
        rank = 1;
    std::uint64_t seen = 0;
    for (unsigned bucket = 0; bucket < ECHO_TIME_BUCKETS; ++bucket) {
        seen += times.buckets[bucket];
        if (seen >= rank) {
            const std::uint64_t top = echo_time_bucket_top(bucket);
            return top < times.max_us ? top : times.max_us;
        }
    }
    return times.max_us;
}

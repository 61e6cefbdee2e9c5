#include "summary.h"

#include <cstdio>

void print_summary(const run_totals &totals)
{
    const auto ull = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    const std::uint64_t rate =
        totals.elapsed_us == 0 ? 0 : totals.verified * 1000000 / totals.elapsed_us;
    printf("--- %s echoprobe statistics ---\n", totals.name);
    printf("%llu frames sent, %llu echoes verified, time %llu ms, rate %llu echoes/s\n",
           ull(totals.sent), ull(totals.verified), ull(totals.elapsed_us / 1000), ull(rate));
    const echo_times &times = *totals.times;
    if (times.count == 0)
        printf("echo time: no echoes\n");
    else
        printf("echo time min/avg/max/p99 = %llu/%llu/%llu/%llu us\n", ull(times.min_us),
               ull(times.sum_us / times.count), ull(times.max_us),
               ull(echo_time_percentile(times, 0.99)));
    if (totals.error_frames_shown)
        printf("%llu error frames\n", ull(totals.error_frames));
    if (totals.other_traffic_shown)
        printf("%llu frames of other traffic\n", ull(totals.other_traffic));
    if (totals.peer != nullptr) {
        printf("%s: %llu frames received", totals.peer, ull(totals.peer_received));
        if (totals.other_traffic_shown)
            printf(", %llu frames of other traffic", ull(totals.peer_other_traffic));
        printf("\n");
    }
}

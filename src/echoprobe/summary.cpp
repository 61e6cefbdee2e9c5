#include "summary.h"

#include <cstdio>

namespace {

unsigned long long ull(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

void print_names(const char *what, const char *const *names, unsigned count)
{
    if (count == 0)
        return;
    printf(", %u %s (", count, what);
    for (unsigned i = 0; i < count; ++i)
        printf("%s%s", i == 0 ? "" : " ", names[i]);
    printf(")");
}

}  // namespace

void print_summary(const run_totals &totals)
{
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
    if (totals.load_line != nullptr && totals.load_line[0] != '\0')
        printf("%s\n", totals.load_line);
    if (totals.queue_full_shown || totals.queue_full != 0)
        printf("%llu writes found the transmit queue full\n", ull(totals.queue_full));
    if (totals.error_frames_shown)
        printf("%llu error frames\n", ull(totals.error_frames));
    if (totals.other_traffic_shown)
        printf("%llu frames of other traffic\n", ull(totals.other_traffic));
    if (totals.other_probes_shown)
        printf("%llu frames of the other interfaces tested\n", ull(totals.other_probes));
    for (unsigned i = 0; i < totals.peer_count; ++i) {
        const peer_totals &peer = totals.peers[i];
        printf("%s: %llu frames received", peer.name, ull(peer.received));
        if (totals.other_traffic_shown)
            printf(", %llu frames of other traffic", ull(peer.other_traffic));
        if (totals.other_probes_shown)
            printf(", %llu frames of the other interfaces tested", ull(peer.other_probes));
        printf("\n");
    }
}

void print_total(const run_outcomes &outcomes)
{
    printf("--- echoprobe total of %u interfaces ---\n", outcomes.interfaces);
    printf("%u passed, %u failed", outcomes.passed, outcomes.failed_count);
    if (outcomes.failed_count != 0) {
        printf(" (");
        for (unsigned i = 0; i < outcomes.failed_count; ++i)
            printf("%s%s", i == 0 ? "" : " ", outcomes.failed[i]);
        printf(")");
    }
    print_names("not run", outcomes.not_run, outcomes.not_run_count);
    print_names("stopped", outcomes.stopped, outcomes.stopped_count);
    printf("\n");
}

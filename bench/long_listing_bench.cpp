// sprint_long_canframe against the straightforward printer of the same line
// (test/support/long_listing_model.h: snprintf for the identifier, the length,
// each data byte and the blanks before the tail).

#include "echoprobe/lib.h"
#include "support/long_listing_model.h"

#include <benchmark/benchmark.h>

namespace {

struct canfd_frame frame(canid_t id, int len)
{
    struct canfd_frame cf = {};
    cf.can_id = id;
    cf.len = static_cast<__u8>(len);
    for (int i = 0; i < CANFD_MAX_DLEN; ++i)
        cf.data[i] = static_cast<__u8>(0x30 + i);
    return cf;
}

template <void (*print)(char *, const struct canfd_frame *, int, int)>
void run(benchmark::State &state, struct canfd_frame cf, int view, int maxdlen)
{
    char buf[700];
    for (auto _ : state) {
        benchmark::DoNotOptimize(&cf);
        print(buf, &cf, view, maxdlen);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}

void ours(benchmark::State &state, struct canfd_frame cf, int view, int maxdlen)
{
    run<sprint_long_canframe>(state, cf, view, maxdlen);
}

void baseline(benchmark::State &state, struct canfd_frame cf, int view, int maxdlen)
{
    run<model_long_canframe>(state, cf, view, maxdlen);
}

} // namespace

BENCHMARK_CAPTURE(ours, chars_8_bytes,
                  frame(0x123, 8), LISTING_CHARS, CAN_MAX_DLEN)
    ->Name("long_listing/chars_8_bytes/ours");
BENCHMARK_CAPTURE(baseline, chars_8_bytes,
                  frame(0x123, 8), LISTING_CHARS, CAN_MAX_DLEN)
    ->Name("long_listing/chars_8_bytes/baseline");
BENCHMARK_CAPTURE(ours, chars_2_bytes_extended,
                  frame(0x80012345, 2), LISTING_CHARS, CAN_MAX_DLEN)
    ->Name("long_listing/chars_2_bytes_extended/ours");
BENCHMARK_CAPTURE(baseline, chars_2_bytes_extended,
                  frame(0x80012345, 2), LISTING_CHARS, CAN_MAX_DLEN)
    ->Name("long_listing/chars_2_bytes_extended/baseline");
BENCHMARK_CAPTURE(ours, bits_and_chars_8_bytes,
                  frame(0x123, 8), LISTING_BITS | LISTING_CHARS, CAN_MAX_DLEN)
    ->Name("long_listing/bits_and_chars_8_bytes/ours");
BENCHMARK_CAPTURE(baseline, bits_and_chars_8_bytes,
                  frame(0x123, 8), LISTING_BITS | LISTING_CHARS, CAN_MAX_DLEN)
    ->Name("long_listing/bits_and_chars_8_bytes/baseline");
BENCHMARK_CAPTURE(ours, fd_64_bytes,
                  frame(0x123, 64), LISTING_CHARS, CANFD_MAX_DLEN)
    ->Name("long_listing/fd_64_bytes/ours");
BENCHMARK_CAPTURE(baseline, fd_64_bytes,
                  frame(0x123, 64), LISTING_CHARS, CANFD_MAX_DLEN)
    ->Name("long_listing/fd_64_bytes/baseline");

BENCHMARK_MAIN();

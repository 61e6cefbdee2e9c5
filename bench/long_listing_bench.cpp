// sprint_long_canframe against the straightforward printer of the same line
// (test/support/long_listing_model.h: snprintf for the identifier, the length,
// each data byte and the blanks before the tail).

#include "echoprobe/lib.h"
#include "frame_builder.h"
#include "support/long_listing_model.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Printable data from "0" on, so that the character field shows them.
struct canfd_frame frame(canid_t id, int len)
{
    return counting_frame(id, len, '0');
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

struct listing_case {
    const char *name;
    struct canfd_frame frame;
    int view;
    int maxdlen;
};

const listing_case cases[] = {
    {"chars_8_bytes", frame(0x123, 8), LISTING_CHARS, CAN_MAX_DLEN},
    {"chars_2_bytes_extended", frame(0x80012345, 2), LISTING_CHARS, CAN_MAX_DLEN},
    {"bits_and_chars_8_bytes", frame(0x123, 8), LISTING_BITS | LISTING_CHARS, CAN_MAX_DLEN},
    {"fd_64_bytes", frame(0x123, 64), LISTING_CHARS, CANFD_MAX_DLEN},
};

} // namespace

int main(int argc, char **argv)
{
    for (const listing_case &c : cases) {
        const std::string name = std::string("long_listing/") + c.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), run<sprint_long_canframe>, c.frame,
                                     c.view, c.maxdlen);
        benchmark::RegisterBenchmark((name + "/baseline").c_str(), run<model_long_canframe>,
                                     c.frame, c.view, c.maxdlen);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

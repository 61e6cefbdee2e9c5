// The exact count of can_frame_length against the bit-by-bit model of the
// frame that the unit tests check it with, over the same random frames.

#include "echoprobe/bitmeter.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "support/bitstream_model.h"
#include "support/random_frames.h"

namespace {

constexpr size_t FRAME_COUNT = 4096; // a power of two: the next index is masked

// Data frames of 0 to 8 uniformly random bytes, half of them extended.
const std::vector<struct can_frame> &frames()
{
    static const std::vector<struct can_frame> set = [] {
        random_frames source(20261220, {});
        std::vector<struct can_frame> made(FRAME_COUNT);
        for (auto &frame : made)
            frame = source.next();
        return made;
    }();
    return set;
}

double mean_exact_bits()
{
    double sum = 0;
    for (const auto &frame : frames())
        sum += can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU);
    return sum / static_cast<double>(frames().size());
}

template <typename Measure> void run(benchmark::State &state, Measure measure)
{
    const auto &set = frames();
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(measure(set[next]));
        next = (next + 1) & (FRAME_COUNT - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// One iteration measures one frame, so the time shown is per frame. For
// comparison the counters give the mean exact length of the set's frames,
// which is also their time in microseconds on a 1 Mbit/s bus, and how many
// of them a saturated 1 Mbit/s bus carries a second.
void exact_ours(benchmark::State &state)
{
    run(state, [](const struct can_frame &frame) {
        return can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU);
    });
    const double bits = mean_exact_bits();
    state.counters["mean_bits_per_frame"] = bits;
    state.counters["bus_frames_per_s_1Mbit"] = 1e6 / bits;
}

void exact_baseline(benchmark::State &state)
{
    run(state, [](const struct can_frame &frame) { return bitstream_model::measure(frame).bits; });
}

} // namespace

BENCHMARK(exact_ours)->Name("frame_length_exact/random_0_to_8_bytes/ours");
BENCHMARK(exact_baseline)->Name("frame_length_exact/random_0_to_8_bytes/baseline");

BENCHMARK_MAIN();

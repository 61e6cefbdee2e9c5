// The exact counts of can_frame_length (classic) and canfd_frame_length (CAN
// FD) against the bit-by-bit models of the frames that the unit tests check
// them with, over the same random frames.

#include "echoprobe/bitmeter.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "support/bitstream_model.h"
#include "support/fd_bitstream_model.h"
#include "support/random_frames.h"

namespace {

constexpr size_t FRAME_COUNT = 4096; // a power of two: the next index is masked

template <typename Frame>
std::vector<Frame> draw_frames(uint32_t seed, Frame (random_frames::*next)())
{
    random_frames source(seed, {});
    std::vector<Frame> made(FRAME_COUNT);
    for (auto &frame : made)
        frame = (source.*next)();
    return made;
}

template <typename Frame, typename Measure> double mean_of(const std::vector<Frame> &set, Measure measure)
{
    double sum = 0;
    for (const auto &frame : set)
        sum += measure(frame);
    return sum / static_cast<double>(set.size());
}

// Data frames of 0 to 8 uniformly random bytes, half of them extended.
const std::vector<struct can_frame> &frames()
{
    static const auto set = draw_frames(20261220, &random_frames::next);
    return set;
}

// FD data frames, the 16 lengths of the DLC (0 to 64 bytes) equally often,
// half of them extended, BRS and ESI each in half of them.
const std::vector<struct canfd_frame> &fd_frames()
{
    static const auto set = draw_frames(20261221, &random_frames::next_fd);
    return set;
}

template <typename Frame, typename Measure>
void run(benchmark::State &state, const std::vector<Frame> &set, Measure measure)
{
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
    run(state, frames(), [](const struct can_frame &frame) {
        return can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU);
    });
    const double bits = mean_of(frames(), [](const struct can_frame &frame) {
        return can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU);
    });
    state.counters["mean_bits_per_frame"] = bits;
    state.counters["bus_frames_per_s_1Mbit"] = 1e6 / bits;
}

void exact_baseline(benchmark::State &state)
{
    run(state, frames(),
        [](const struct can_frame &frame) { return bitstream_model::measure(frame).bits; });
}

// The exact count with the split between the rates, as a bus-load meter asks
// for it.
void fd_exact_ours(benchmark::State &state)
{
    run(state, fd_frames(), [](const struct canfd_frame &frame) {
        uint32_t data_bits = 0;
        const uint32_t bits = canfd_frame_length(&frame, BITLEN_ACTUAL, &data_bits);
        return bits + (data_bits << 16);
    });
    state.counters["mean_bits_per_frame"] = mean_of(fd_frames(), [](const struct canfd_frame &frame) {
        return canfd_frame_length(&frame, BITLEN_ACTUAL, nullptr);
    });
}

void fd_exact_baseline(benchmark::State &state)
{
    run(state, fd_frames(), [](const struct canfd_frame &frame) {
        const auto measured = fd_bitstream_model::measure(frame);
        return measured.bits + (measured.data_rate_bits << 16);
    });
}

} // namespace

BENCHMARK(exact_ours)->Name("frame_length_exact/random_0_to_8_bytes/ours");
BENCHMARK(exact_baseline)->Name("frame_length_exact/random_0_to_8_bytes/baseline");

BENCHMARK(fd_exact_ours)->Name("fd_frame_length_exact/random_0_to_64_bytes/ours");
BENCHMARK(fd_exact_baseline)->Name("fd_frame_length_exact/random_0_to_64_bytes/baseline");

BENCHMARK_MAIN();

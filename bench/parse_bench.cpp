// parse_canframe against a plain sscanf parser of the same classic texts.

#include "echoprobe/lib.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The straightforward parser of the classic form: one sscanf for the
// identifier and its "#", one per data byte.
int sscanf_canframe(const char *cs, struct canfd_frame *cf)
{
    std::memset(cf, 0, sizeof *cf);
    unsigned id;
    int pos = 0;
    if (std::sscanf(cs, "%x#%n", &id, &pos) != 1 || (pos != 4 && pos != 9)) // NOLINT(cert-err34-c): the baseline
        return 0;
    if (pos == 9 && !(id & CAN_ERR_FLAG))
        id |= CAN_EFF_FLAG;
    cf->can_id = id;
    const char *p = cs + pos;
    if (*p == 'R' || *p == 'r') {
        cf->can_id |= CAN_RTR_FLAG;
        if (p[1] >= '0' && p[1] <= '8')
            cf->len = static_cast<__u8>(p[1] - '0');
        return CAN_MTU;
    }
    int count = 0;
    while (count < CAN_MAX_DLEN) {
        if (*p == '.')
            ++p;
        if (*p == '\0')
            break;
        unsigned byte;
        int used = 0;
        if (std::sscanf(p, "%2x%n", &byte, &used) != 1 || used != 2) // NOLINT(cert-err34-c): the baseline
            return 0;
        cf->data[count++] = static_cast<__u8>(byte);
        p += 2;
    }
    cf->len = static_cast<__u8>(count);
    return CAN_MTU;
}

// What a trace of classic traffic holds: data frames of every size, both
// identifier widths, separators, remote requests, an error frame.
const char *const classic_mix[] = {
    "123#DEADBEEF",
    "7FF#1122334455667788",
    "000#",
    "12345678#11",
    "1FFFFFFF#11.22.33.44.55.66.77.88",
    "0A5#de.ad.be.ef",
    "123#R",
    "18DAF110#0322F19000000000",
    "20000004#0004000000000000",
    "456#0102030405",
    "00000123#R3",
    "3E8#AABBCC",
};

template <int (*parse)(const char *, struct canfd_frame *)>
void run(benchmark::State &state)
{
    struct canfd_frame cf;
    for (auto _ : state) {
        for (const char *text : classic_mix) {
            benchmark::DoNotOptimize(text);
            benchmark::DoNotOptimize(parse(text, &cf));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(classic_mix)));
}

// Both parsers must read the mix alike, or the comparison means nothing.
void check_baseline_agrees()
{
    for (const char *text : classic_mix) {
        struct canfd_frame ours;
        struct canfd_frame baseline;
        const int a = parse_canframe(text, &ours);
        const int b = sscanf_canframe(text, &baseline);
        if (a != CAN_MTU || a != b || std::memcmp(&ours, &baseline, sizeof ours) != 0) {
            std::fprintf(stderr, "parsers disagree on \"%s\"\n", text);
            std::exit(1);
        }
    }
}

void classic_ours(benchmark::State &s) { run<parse_canframe>(s); }
void classic_baseline(benchmark::State &s) { run<sscanf_canframe>(s); }

} // namespace

BENCHMARK(classic_ours)->Name("compact_parse/classic_mix/ours");
BENCHMARK(classic_baseline)->Name("compact_parse/classic_mix/baseline");

int main(int argc, char **argv)
{
    check_baseline_agrees();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

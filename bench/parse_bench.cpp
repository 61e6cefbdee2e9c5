// parse_canframe against a plain sscanf parser of the same texts, classic and
// CAN FD.

#include "echoprobe/lib.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The straightforward parser: one sscanf for the identifier and its "#", one
// for the FD flags digit, one per data byte.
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
    int limit = CAN_MAX_DLEN;
    int mtu = CAN_MTU;
    if (*p == '#') {
        unsigned flags;
        int used = 0;
        if (std::sscanf(p + 1, "%1x%n", &flags, &used) != 1 || used != 1) // NOLINT(cert-err34-c): the baseline
            return 0;
        cf->flags = static_cast<__u8>(flags);
        limit = CANFD_MAX_DLEN;
        mtu = CANFD_MTU;
        p += 2;
    }
    int count = 0;
    while (count < limit) {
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
    return mtu;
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

// CAN FD traffic: the lengths a length code can give, both identifier widths,
// with and without separators.
const char *const fd_mix[] = {
    "123##0",
    "123##1.11.22.33",
    "7FF##0112233445566778899AABB",
    "12345678##5000102030405060708090A0B0C0D0E0F",
    "1FFFFFFF##1.00.01.02.03.04.05.06.07.08.09.0A.0B.0C.0D.0E.0F.10.11.12.13",
    "18DAF110##40102030405060708090A0B0C0D0E0F101112131415161718",
    "456##3000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
    "00000ABC##1.00.01.02.03.04.05.06.07.08.09.0A.0B.0C.0D.0E.0F.10.11.12.13.14.15.16.17.18.19.1A"
    ".1B.1C.1D.1E.1F.20.21.22.23.24.25.26.27.28.29.2A.2B.2C.2D.2E.2F",
    "3E8##F000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A"
    "2B2C2D2E2F303132333435363738393A3B3C3D3E3F",
    "1FFFFFFF##5.00.01.02.03.04.05.06.07.08.09.0A.0B.0C.0D.0E.0F.10.11.12.13.14.15.16.17.18.19.1A"
    ".1B.1C.1D.1E.1F.20.21.22.23.24.25.26.27.28.29.2A.2B.2C.2D.2E.2F.30.31.32.33.34.35.36.37.38.39"
    ".3A.3B.3C.3D.3E.3F",
};

template <int (*parse)(const char *, struct canfd_frame *), const auto &mix>
void run(benchmark::State &state)
{
    struct canfd_frame cf;
    for (auto _ : state) {
        for (const char *text : mix) {
            benchmark::DoNotOptimize(text);
            benchmark::DoNotOptimize(parse(text, &cf));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(mix)));
}

// Both parsers must read a mix alike, each text as the form it was written
// in, or the comparison means nothing.
template <std::size_t count>
void check_baseline_agrees(const char *const (&mix)[count], int mtu)
{
    for (const char *text : mix) {
        struct canfd_frame ours;
        struct canfd_frame baseline;
        const int a = parse_canframe(text, &ours);
        const int b = sscanf_canframe(text, &baseline);
        if (a != mtu || a != b || std::memcmp(&ours, &baseline, sizeof ours) != 0) {
            std::fprintf(stderr, "parsers disagree on \"%s\"\n", text);
            std::exit(1);
        }
    }
}

void classic_ours(benchmark::State &s) { run<parse_canframe, classic_mix>(s); }
void classic_baseline(benchmark::State &s) { run<sscanf_canframe, classic_mix>(s); }
void fd_ours(benchmark::State &s) { run<parse_canframe, fd_mix>(s); }
void fd_baseline(benchmark::State &s) { run<sscanf_canframe, fd_mix>(s); }

} // namespace

BENCHMARK(classic_ours)->Name("compact_parse/classic_mix/ours");
BENCHMARK(classic_baseline)->Name("compact_parse/classic_mix/baseline");
BENCHMARK(fd_ours)->Name("compact_parse/fd_mix/ours");
BENCHMARK(fd_baseline)->Name("compact_parse/fd_mix/baseline");

int main(int argc, char **argv)
{
    check_baseline_agrees(classic_mix, CAN_MTU);
    check_baseline_agrees(fd_mix, CANFD_MTU);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// sprint_canframe against a plain snprintf printer of the same text.

#include "echoprobe/lib.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// The straightforward printer: one snprintf for the identifier and one per
// data byte.
void snprintf_canframe(char *buf, const struct canfd_frame *cf, int sep, int maxdlen)
{
    // A length above maxdlen is cut to it, so the loop below stays within the data the caller
    // asked for.
    int n = cf->len < maxdlen ? cf->len : maxdlen;
    int pos;
    // The error flag is tested first and stays in the digits: 0x20000004 prints as "20000004#".
    // The size 10 holds eight digits, "#" and the terminator.
    if (cf->can_id & CAN_ERR_FLAG)
        pos = std::snprintf(buf, 10, "%08X#", cf->can_id & (CAN_ERR_MASK | CAN_ERR_FLAG));
    else if (cf->can_id & CAN_EFF_FLAG)
        pos = std::snprintf(buf, 10, "%08X#", cf->can_id & CAN_EFF_MASK);
    else
        pos = std::snprintf(buf, 5, "%03X#", cf->can_id & CAN_SFF_MASK);
    // The FD form is chosen by maxdlen alone, not by the frame. Its dot parts the flags digit from
    // the first byte, which the loop gives none.
    if (maxdlen == CANFD_MAX_DLEN) {
        pos += std::snprintf(buf + pos, 3, "#%X", cf->flags & 0xF);
        if (sep && n > 0)
            buf[pos++] = '.';
    }
    for (int i = 0; i < n; ++i) {
        if (sep && i > 0)
            buf[pos++] = '.';
        pos += std::snprintf(buf + pos, 3, "%02X", cf->data[i]);
    }
    buf[pos] = '\0';
}

struct canfd_frame classic_frame() noexcept
{
    struct canfd_frame cf = {};
    cf.can_id = 0x123;
    cf.len = CAN_MAX_DLEN;
    for (int i = 0; i < CAN_MAX_DLEN; ++i)
        cf.data[i] = static_cast<__u8>(0x11 * (i + 1));
    return cf;
}

struct canfd_frame fd_frame() noexcept
{
    struct canfd_frame cf = {};
    // Bit 31 is CAN_EFF_FLAG, which the printer masks off, leaving "00012345".
    cf.can_id = 0x80012345;
    cf.len = CANFD_MAX_DLEN;
    cf.flags = 5;
    // The cast keeps the low eight bits: i = 37 gives 259, stored as 3.
    for (int i = 0; i < CANFD_MAX_DLEN; ++i)
        cf.data[i] = static_cast<__u8>(i * 7);
    return cf;
}

template <void (*print)(char *, const struct canfd_frame *, int, int)>
void run(benchmark::State &state, struct canfd_frame cf, int sep, int maxdlen)
{
    // The longest baseline text, 64 separated FD bytes, takes 11 + 1 + 128 + 63 characters and a
    // terminator, 204 in all.
    char buf[280];
    for (auto _ : state) {
        // Exposing the addresses of cf and buf, with the clobber below, keeps the compiler from
        // hoisting or dropping the print.
        benchmark::DoNotOptimize(&cf);
        print(buf, &cf, sep, maxdlen);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}

struct print_case {
    const char *name;
    struct canfd_frame frame;
    int sep;
    int maxdlen;
};

const print_case cases[] = {
    {"classic_8_bytes", classic_frame(), 0, CAN_MAX_DLEN},
    {"fd_64_bytes", fd_frame(), 0, CANFD_MAX_DLEN},
    {"classic_8_bytes_separated", classic_frame(), 1, CAN_MAX_DLEN},
    {"fd_64_bytes_separated", fd_frame(), 1, CANFD_MAX_DLEN},
};

} // namespace

int main(int argc, char **argv)
{
    for (const print_case &c : cases) {
        const std::string name = std::string("compact_print/") + c.name;
        // Both printers get the same frame and arguments, and must be registered before the run
        // starts.
        benchmark::RegisterBenchmark((name + "/ours").c_str(), run<sprint_canframe>, c.frame, c.sep,
                                     c.maxdlen);
        benchmark::RegisterBenchmark((name + "/baseline").c_str(), run<snprintf_canframe>, c.frame,
                                     c.sep, c.maxdlen);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

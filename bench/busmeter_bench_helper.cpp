// The helper of bench/run-busmeter-bench.sh: writes the logs it measures
// busmeter on, and runs a program to give its wall time and peak memory.
//
//   busmeter_bench_helper log traffic|random LINES FILE
//   busmeter_bench_helper run PROGRAM [ARGUMENT...]
//       prints "SECONDS PEAK_RSS_KB" on stderr; standard output is the
//       program's; exits with the program's status
//
// traffic: what a vehicle bus carries, 60 identifiers sent periodically
// (every 10 ms to 1 s), each of its own length, a 4-bit alive counter in the
// first byte and signals that change now and then. random: an identifier,
// length and data drawn anew for every frame, which repeats nothing.

#include "echoprobe/lib.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

struct periodic {
    struct canfd_frame frame;
    std::int64_t period_ns;
    std::int64_t next_ns;
};

constexpr std::int64_t START_NS = 1700000000LL * 1000000000;

void put_line(FILE *out, std::int64_t time_ns, const struct canfd_frame &frame)
{
    char text[40];
    sprint_canframe(text, &frame, 0, CAN_MAX_DLEN);
    std::fprintf(out, "(%" PRId64 ".%06" PRId64 ") can0 %s\n", time_ns / 1000000000,
                 time_ns % 1000000000 / 1000, text);
}

int write_traffic(FILE *out, std::uint64_t lines)
{
    std::mt19937_64 draw(21);
    constexpr int COUNT = 60;
    static const std::int64_t PERIODS_MS[] = {10, 20, 50, 100, 100, 200, 500, 1000};
    periodic buses[COUNT] = {};
    for (int i = 0; i < COUNT; ++i) {
        struct canfd_frame &f = buses[i].frame;
        f.can_id = i % 5 == 4 ? (CAN_EFF_FLAG | static_cast<canid_t>(0x18DA0000 + draw() % 0xFFFF))
                              : static_cast<canid_t>(0x100 + 13 * i);
        f.len = static_cast<__u8>(1 + draw() % 8);
        for (auto &byte : f.data)
            byte = static_cast<__u8>(draw());
        for (int b = f.len; b < CAN_MAX_DLEN; ++b)
            f.data[b] = 0;
        buses[i].period_ns = PERIODS_MS[draw() % 8] * 1000000;
        buses[i].next_ns = START_NS + static_cast<std::int64_t>(draw() % 10000000);
    }
    for (std::uint64_t n = 0; n < lines; ++n) {
        periodic *due = &buses[0];
        for (auto &b : buses)
            if (b.next_ns < due->next_ns)
                due = &b;
        struct canfd_frame &f = due->frame;
        f.data[0] = static_cast<__u8>((f.data[0] & 0xF0) | ((f.data[0] + 1) & 0x0F));
        if (f.len > 1 && draw() % 50 == 0)
            f.data[1 + draw() % (f.len - 1)] ^= static_cast<__u8>(1u << (draw() % 8));
        put_line(out, due->next_ns, f);
        due->next_ns += due->period_ns;
    }
    return 0;
}

int write_random(FILE *out, std::uint64_t lines)
{
    std::mt19937_64 draw(21);
    for (std::uint64_t n = 0; n < lines; ++n) {
        struct canfd_frame f = {};
        f.can_id = draw() & 1 ? CAN_EFF_FLAG | static_cast<canid_t>(draw() & CAN_EFF_MASK)
                              : static_cast<canid_t>(draw() & CAN_SFF_MASK);
        f.len = static_cast<__u8>(draw() % 9);
        for (int b = 0; b < f.len; ++b)
            f.data[b] = static_cast<__u8>(draw());
        put_line(out, START_NS + static_cast<std::int64_t>(n) * 1000000, f);
    }
    return 0;
}

int run(char **argv)
{
    struct timespec start {};
    struct timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    std::fprintf(stderr, "%.4f %ld\n", seconds, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
        return run(argv + 2);
    if (argc == 5 && std::strcmp(argv[1], "log") == 0) {
        const std::uint64_t lines = std::strtoull(argv[3], nullptr, 10);
        FILE *out = std::fopen(argv[4], "w");
        if (!out) {
            std::perror(argv[4]);
            return 2;
        }
        const bool traffic = std::strcmp(argv[2], "traffic") == 0;
        const int status = traffic ? write_traffic(out, lines) : write_random(out, lines);
        return std::fclose(out) == 0 ? status : 2;
    }
    std::fputs("usage: busmeter_bench_helper log traffic|random LINES FILE\n"
               "       busmeter_bench_helper run PROGRAM [ARGUMENT...]\n",
               stderr);
    return 2;
}

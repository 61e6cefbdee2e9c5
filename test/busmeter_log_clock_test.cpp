// busmeter's log clock: which frames of a log are counted, which are the
// outliers of a logger's faulty clock, and where the log goes on from a
// jump, on sequences of timestamps alone.

#include "log_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace busmeter;

namespace {

constexpr std::int64_t S = 1000000000;

// What became of each frame, a letter each in the frames' order: c
// counted, b counted with the clock set back to it, o an outlier, u a first
// frame of a clock not yet set.
void on_outlier(void *context, const checked_frame &f, clock_verdict verdict,
                std::int64_t /*clock_ns*/)
{
    (*static_cast<std::string *>(context))[static_cast<std::size_t>(f.line)] =
        verdict == clock_verdict::unset ? 'u' : 'o';
}

// The verdicts of frames at the given seconds, as a source passes them.
std::string verdicts_of(const std::vector<double> &seconds, std::int64_t interval_ns = S)
{
    std::string verdicts(seconds.size(), '?');
    log_clock c{};
    start_log_clock(&c, interval_ns, on_outlier, &verdicts);
    const auto take = [&c, &verdicts]() {
        checked_frame f;
        bool step_back = false;
        while (take_ready(&c, &f, &step_back))
            verdicts[static_cast<std::size_t>(f.line)] = step_back ? 'b' : 'c';
    };
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        checked_frame f{};
        f.time_ns = static_cast<std::int64_t>(seconds[i] * 1e9);
        f.line = i;
        if (passes_at_once(&c, f.time_ns)) {
            note_passed(&c, f.time_ns);
            verdicts[i] = 'c';
        } else {
            hold_frame(&c, f);
            take();
        }
    }
    end_log_clock(&c);
    take();
    return verdicts;
}

std::vector<double> steady(double from, int count, double step = 0.001)
{
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(from + i * step);
    return out;
}

std::vector<double> operator+(std::vector<double> a, const std::vector<double> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(LogClock, OutliersJumpsAndSteps)
{
    const double T = 1700000000;
    const struct {
        const char *what;
        std::vector<double> seconds;
        std::string verdicts;
    } cases[] = {
        {"a steady log", steady(T, 30), std::string(30, 'c')},
        {"one line far ahead", steady(T, 10) + std::vector<double>{T + 5} + steady(T + 0.01, 10),
         std::string(10, 'c') + "o" + std::string(10, 'c')},
        {"eight lines far ahead, then back", steady(T, 10) + steady(T + 1e9, 8) + steady(T + 0.01, 3),
         std::string(10, 'c') + std::string(8, 'o') + "ccc"},
        {"nine lines far ahead: the log goes on from there", steady(T, 10) + steady(T + 3600, 12),
         std::string(22, 'c')},
        {"one line far behind", steady(T, 10) + std::vector<double>{T - 86400} + steady(T + 0.01, 10),
         std::string(10, 'c') + "o" + std::string(10, 'c')},
        {"the clock set back, and the log goes on", steady(T, 10) + steady(T - 3600, 12),
         std::string(10, 'c') + "b" + std::string(11, 'c')},
        {"a line ahead within the bound", steady(T, 5) + std::vector<double>{T + 0.5} + steady(T + 0.01, 5),
         std::string(11, 'c')},
        {"a first line stamped zero", std::vector<double>{0} + steady(T, 20), "u" + std::string(20, 'c')},
        {"three first lines of a clock not set", steady(0, 3) + steady(T, 20),
         "uuu" + std::string(20, 'c')},
        {"a first line, then a short run far from it: the log goes on there, as far as it tells",
         std::vector<double>{T} + steady(T + 7200, 5), std::string(6, 'c')},
        {"the last line far ahead", steady(T, 10) + std::vector<double>{T + 1e9},
         std::string(10, 'c') + "o"},
        {"a sparse log, a frame an hour: its last, alone, is taken for an outlier",
         steady(T, 12, 3600), std::string(11, 'c') + "o"},
        {"two lines far ahead at the end: the log goes on there, as far as it tells",
         steady(T, 10) + steady(T + 1e9, 2), std::string(12, 'c')},
        {"a single frame", {T}, "c"},
        {"two frames far apart", {T, T + 100}, "co"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(verdicts_of(c.seconds), c.verdicts) << c.what;
    // The bound is an interval when that is longer than a second.
    EXPECT_EQ(verdicts_of(steady(T, 5) + std::vector<double>{T + 30} + steady(T, 5), 60 * S),
              std::string(11, 'c'));
}

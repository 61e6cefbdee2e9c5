// busmeter's log clock: which frames of a log are counted, which are the
// outliers of a logger's faulty clock, and where the log goes on from a
// jump, on sequences of timestamps alone.

#include "log_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace busmeter;

namespace {

constexpr std::int64_t S = 1000000000;

// The meter as the clock sees it: started once a frame is counted, its
// latest timestamp the greatest counted since it (re)started.
struct fake_meter {
    bool started = false;
    std::int64_t latest = 0;
    std::string verdicts; // a letter a frame, in the order told
};

bool clock_of(void *context, std::int64_t *latest_ns)
{
    const auto *m = static_cast<fake_meter *>(context);
    *latest_ns = m->latest;
    return m->started;
}

void on_verdict(void *context, const pending_frame &f, clock_verdict verdict, std::int64_t)
{
    auto *m = static_cast<fake_meter *>(context);
    const char letters[] = {'c', 'b', 'o', 'u'}; // count, step back, outlier, unset
    m->verdicts += letters[static_cast<int>(verdict)];
    if (verdict == clock_verdict::step_back)
        m->started = false;
    if (verdict == clock_verdict::count || verdict == clock_verdict::step_back) {
        if (!m->started || f.time_ns > m->latest)
            m->latest = f.time_ns;
        m->started = true;
    }
}

// The verdicts of frames at the given seconds, as busmeter passes them.
std::string verdicts_of(const std::vector<double> &seconds, std::int64_t interval_ns = S)
{
    fake_meter m;
    log_clock c{};
    start_log_clock(&c, interval_ns, on_verdict, &m);
    for (const double at : seconds) {
        const auto t = static_cast<std::int64_t>(at * 1e9);
        if (passes_at_once(&c, m.started, m.latest, t))
            on_verdict(&m, pending_frame{t, 0, frame_kind::data, {}, "", 0}, clock_verdict::count, 0);
        else
            hold_frame(&c, pending_frame{t, 0, frame_kind::data, {}, "", 0}, clock_of);
    }
    end_log_clock(&c, clock_of);
    return m.verdicts;
}

std::vector<double> steady(double from, int count, double step = 0.001)
{
    std::vector<double> out;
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

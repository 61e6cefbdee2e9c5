// busmeter fuzz targets: a whole run of the program's reading over the
// input as a log file, its format told by its content as any log's: the
// fast path and the plain way (--reference) must print the same, every byte
// of the figures and of what they say is wrong, at each interval given.
#ifndef ECHOPROBE_TEST_FUZZING_BUSMETER_RUN_CHECK_H
#define ECHOPROBE_TEST_FUZZING_BUSMETER_RUN_CHECK_H

#include "log_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace busmeter_fuzz {

using namespace busmeter;

inline metering m_run;

// What a run over the log prints, figures and faults, one way.
inline std::string run_log(const std::string &path, const char *interval, bool reference)
{
    options o{};
    char program[] = "busmeter";
    char bitrate[] = "-b500k";
    char data_bitrate[] = "-d2M";
    std::string interval_option = std::string("-i") + interval;
    std::string log = path;
    char *argv[] = {program, bitrate, data_bitrate, interval_option.data(), log.data(), nullptr};
    if (parse_command_line(5, argv, &o, "fuzz") != parse_result::run)
        std::abort();
    o.reference = reference;
    char *out_text = nullptr;
    std::size_t out_size = 0;
    FILE *out = open_memstream(&out_text, &out_size);
    if (!out)
        std::abort();
    start_metering(&m_run, o, out, out, nullptr);
    const bool complete = read_logs(&m_run);
    report_end(&m_run);
    std::fprintf(out, "status %d\n", exit_status(m_run, complete));
    if (std::fclose(out) != 0)
        std::abort();
    std::string text(out_text, out_size);
    std::free(out_text);
    return text;
}

inline void check_both_ways(const std::uint8_t *data, std::size_t size,
                            std::initializer_list<const char *> intervals)
{
    static const std::string path =
        "/tmp/busmeter_fuzz_" + std::to_string(getpid()) + ".log";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    if (std::fclose(f) != 0)
        std::abort();
    for (const char *interval : intervals)
        if (run_log(path, interval, false) != run_log(path, interval, true))
            std::abort();
}

} // namespace busmeter_fuzz

#endif

// Reading a whole log through busmeter's format readers, for the tests: the
// frames with their names, the bad records, and how the reading ended.
#pragma once

#include "log_line.h"
#include "log_reader.h"

#include <gtest/gtest.h>

#include <linux/can.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

struct seen_frame {
    std::int64_t time_ns;
    std::string name;
    int mtu;
    struct canfd_frame frame;
};

struct log_read {
    bool opened = false;
    busmeter::log_format format = busmeter::log_format::compact;
    std::vector<seen_frame> frames;
    std::vector<std::string> bad; // "<position>: <reason>"
    busmeter::source_step last = busmeter::source_step::end;
    std::uint64_t position = 0; // where it stopped, or the open's fault
    std::string reason;
    busmeter::skip_tally skips{};
};

// The dates of ASC and BLF logs are local time: the tests' is UTC.
inline void use_utc()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

// busmeter's log_reader is large (its buffers): one for every test.
inline busmeter::log_reader &shared_reader()
{
    static busmeter::log_reader reader;
    return reader;
}

// With BUSMETER_WRITE_SEEDS=DIR in the environment, every log of up to 8 KiB
// that a test reads is written to DIR/<format>/, to seed the fuzz targets.
inline void write_seed(const std::string &bytes, busmeter::log_format format)
{
    const char *dir = std::getenv("BUSMETER_WRITE_SEEDS");
    if (!dir || bytes.size() > 8192)
        return;
    static const char *const names[] = {"compact", "pcap", "pcapng", "asc", "blf"};
    const std::string folder = std::string(dir) + "/" + names[static_cast<int>(format)];
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + std::to_string(std::hash<std::string>{}(bytes)),
                  std::ios::binary)
        << bytes;
}

inline log_read read_log(const std::string &bytes, const char *path = "trip.log")
{
    using namespace busmeter;
    use_utc();
    log_read out;
    memory_bytes memory{reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), 0};
    log_reader &reader = shared_reader();
    source_fault why{};
    out.opened = open_log_reader(&reader, memory_source(&memory), path, &why);
    out.format = reader.format;
    write_seed(bytes, reader.format);
    if (!out.opened) {
        out.position = why.position;
        out.reason = why.reason;
        return out;
    }
    for (std::size_t guard = 0; guard < 10000000; ++guard) {
        log_record record{};
        const source_step step = next_log_record(&reader, &record);
        if (step == source_step::frame) {
            if (record.name_length < 1 || record.name_length > MAX_NAME)
                ADD_FAILURE() << "a name of " << record.name_length << " bytes";
            out.frames.push_back(seen_frame{record.time_ns,
                                            std::string(record.name, record.name_length),
                                            record.mtu, record.frame});
            continue;
        }
        const source_fault &fault = log_fault(reader);
        if (step == source_step::bad) {
            out.bad.push_back(std::to_string(fault.position) + ": " + fault.reason);
            continue;
        }
        out.last = step;
        if (step == source_step::stopped) {
            out.position = fault.position;
            out.reason = fault.reason;
        }
        break;
    }
    out.skips = log_skips(reader);
    close_log_reader(&reader);
    return out;
}

inline std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

// A frame as a compact log line says it: "(1700000000.5) can0 123#DEADBEEF".
inline seen_frame compact_frame(const std::string &line)
{
    using namespace busmeter;
    std::string text = line + '\n';
    log_record record{};
    const line_fault fault = parse_log_line(text.data(), line.size(), &record);
    EXPECT_EQ(fault, line_fault::none) << line;
    if (fault != line_fault::none)
        return seen_frame{};
    return seen_frame{record.time_ns, std::string(record.name, record.name_length), record.mtu,
                      record.frame};
}

// Equal as a bus carries them: kind, identifier, length, flags and the data
// up to the length.
inline testing::AssertionResult same_frame(const seen_frame &got, const seen_frame &want)
{
    if (got.time_ns != want.time_ns || got.name != want.name || got.mtu != want.mtu ||
        got.frame.can_id != want.frame.can_id || got.frame.len != want.frame.len ||
        got.frame.flags != want.frame.flags ||
        std::memcmp(got.frame.data, want.frame.data, want.frame.len) != 0)
        return testing::AssertionFailure()
               << "got " << got.time_ns << " " << got.name << " mtu " << got.mtu << " id "
               << std::hex << got.frame.can_id << " len " << std::dec << int{got.frame.len}
               << " flags " << int{got.frame.flags} << "; want " << want.time_ns << " "
               << want.name << " mtu " << want.mtu << " id " << std::hex << want.frame.can_id
               << " len " << std::dec << int{want.frame.len} << " flags "
               << int{want.frame.flags};
    return testing::AssertionSuccess();
}

inline std::uint64_t skipped(const busmeter::skip_tally &tally, const char *what)
{
    for (std::size_t i = 0; i < tally.used; ++i)
        if (std::strcmp(tally.kinds[i].what, what) == 0)
            return tally.kinds[i].count;
    return 0;
}

// busmeter on arbitrary bytes, as a log from outside may hold them. As one
// line: its reading must stay inside the line, name a fault or give fields
// that lie within it, and a line the fast path's reading takes must read as
// the whole reading reads it. As a log: the fast path and the plain way
// (--reference) must print the same, every byte of the figures and of what
// they say is wrong, at each of a few intervals.

#include "log_line.h"
#include "log_run.h"
#include "usual_lines.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "busmeter_run_check.h"
#include "fuzz_target.h"

namespace {

using namespace busmeter;

// The input's first line in the room the reader's buffer gives a usual
// line, the rest of the input behind it: where read_usual_line takes it,
// read_usual_frame must read what parse_log_line reads.
void check_usual_line(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return; // no line, and data may be null
    const auto *end = static_cast<const std::uint8_t *>(std::memchr(data, '\n', size));
    if (!end)
        return;
    const auto length = static_cast<std::size_t>(end - data);
    const std::size_t room = USUAL_WINDOW + READ_ROOM;
    auto window = std::make_unique<char[]>(size > room ? size : room);
    std::memset(window.get(), ' ', size > room ? size : room);
    std::memcpy(window.get(), data, size);
    seconds_memo seconds{};
    usual_line usual{};
    if (!read_usual_line(window.get(), &seconds, &usual))
        return;
    if (usual.length != length + 1)
        std::abort();
    auto whole = std::make_unique<char[]>(length + 1);
    std::memcpy(whole.get(), data, length);
    log_record expected{};
    const line_fault fault = parse_log_line(whole.get(), length, &expected);
    log_record record{};
    if (read_usual_frame(usual, &record) != fault)
        std::abort();
    if (fault == line_fault::none &&
        (record.time_ns != expected.time_ns ||
         record.name - window.get() != expected.name - whole.get() ||
         record.name_length != expected.name_length || record.mtu != expected.mtu ||
         std::memcmp(&record.frame, &expected.frame, sizeof expected.frame) != 0))
        std::abort();
}

// The whole input as one line, in a block of its exact size.
void check_line(const std::uint8_t *data, std::size_t size)
{
    auto line = std::make_unique<char[]>(size);
    if (size > 0)
        std::memcpy(line.get(), data, size);
    log_record one{};
    const line_fault fault = parse_log_line(line.get(), size, &one);
    if (fault != line_fault::none)
        return;
    if (one.name < line.get() || one.name_length < 1 || one.name_length > 15 ||
        one.name + one.name_length > line.get() + size || one.time_ns < 0 ||
        (one.mtu != CAN_MTU && one.mtu != CANFD_MTU))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check_usual_line(data, size);
    check_line(data, size);
    busmeter_fuzz::check_both_ways(data, size, {"1", "0.001", "3600"});
    return 0;
}

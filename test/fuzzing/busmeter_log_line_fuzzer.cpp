// busmeter's reading of a log line on arbitrary bytes, as a log from outside
// may hold: it must stay inside the line (and the room the reader's buffer
// gives behind it), name a fault or give fields that lie within the line,
// and read the line alike in one step and in two with the frame memo; and a
// line the usual-line reading takes must read as the whole reading reads it.

#include "frame_memo.h"
#include "log_line.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_target.h"

namespace {

// The line in a heap block with, behind it, the writable byte the reader
// owes and the room the memo reads.
std::unique_ptr<char[]> line_copy(const std::uint8_t *data, std::size_t size)
{
    auto line = std::make_unique<char[]>(size + 1 + busmeter::FRAME_TEXT_ROOM);
    if (size > 0)
        std::memcpy(line.get(), data, size);
    return line;
}

// The input's first line in the window the reader's buffer gives a usual
// line, the rest of the input behind it: where read_usual_line takes it,
// read_usual_frame must read what parse_log_line reads.
void check_usual_line(const std::uint8_t *data, std::size_t size)
{
    using namespace busmeter;
    if (size == 0)
        return; // no line, and data may be null
    const auto *end = static_cast<const std::uint8_t *>(std::memchr(data, '\n', size));
    if (!end)
        return;
    const auto length = static_cast<std::size_t>(end - data);
    const std::size_t room = USUAL_WINDOW + FRAME_TEXT_ROOM;
    auto window = std::make_unique<char[]>(size > room ? size : room);
    std::memset(window.get(), ' ', size > room ? size : room);
    std::memcpy(window.get(), data, size);
    seconds_memo seconds{};
    usual_line usual{};
    if (!read_usual_line(window.get(), &seconds, &usual))
        return;
    if (usual.length != length + 1)
        std::abort();
    auto whole = line_copy(data, length);
    log_record expected{};
    const line_fault fault = parse_log_line(whole.get(), length, &expected);
    log_record record{};
    if (read_usual_frame(usual, &record) != fault || std::memcmp(window.get(), data, size) != 0)
        std::abort();
    if (fault == line_fault::none &&
        (record.time_ns != expected.time_ns ||
         record.name - window.get() != expected.name - whole.get() ||
         record.name_length != expected.name_length || record.mtu != expected.mtu ||
         std::memcmp(&record.frame, &expected.frame, sizeof expected.frame) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace busmeter;
    check_usual_line(data, size);
    auto whole = line_copy(data, size);
    log_record one{};
    const line_fault fault = parse_log_line(whole.get(), size, &one);

    auto split = line_copy(data, size);
    log_record two{};
    char *text = nullptr;
    std::size_t text_length = 0;
    line_fault fields = read_log_fields(split.get(), size, &two, &text, &text_length);
    if (fields == line_fault::none) {
        if (text < split.get() || text + text_length > split.get() + size)
            std::abort();
        frame_memo_key key;
        if (frame_memo_key_of(text, text_length, &key) != (text_length > 0 && text_length <= FRAME_TEXT_ROOM))
            std::abort();
        fields = parse_log_frame(split.get(), size, text, text_length, &two);
    }
    if (fields != fault)
        std::abort();
    if (fault != line_fault::none)
        return 0;

    if (one.name < whole.get() || one.name_length < 1 || one.name_length > 15 ||
        one.name + one.name_length > whole.get() + size || one.time_ns < 0 ||
        (one.mtu != CAN_MTU && one.mtu != CANFD_MTU) || one.time_ns != two.time_ns ||
        one.mtu != two.mtu || std::memcmp(&one.frame, &two.frame, sizeof one.frame) != 0)
        std::abort();
    return 0;
}

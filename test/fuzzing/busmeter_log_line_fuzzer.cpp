// busmeter's reading of a log line on arbitrary bytes, as a log from outside
// may hold: it must stay inside the line (and the room the reader's buffer
// gives behind it), name a fault or give fields that lie within the line,
// and read the line alike in one step and in two with the frame memo.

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace busmeter;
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

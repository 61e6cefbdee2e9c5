// busmeter: the memo of frame texts.

#include "frame_memo.h"

#include <cstring>

namespace busmeter {

frame_memo_entry *remember_frame(frame_memo *memo, const frame_memo_key &key,
                                 const measured_frame &frame)
{
    frame_memo_entry &entry = memo->entries[key.slot];
    std::memcpy(entry.text, key.text, sizeof entry.text);
    entry.length = key.length;
    entry.frame = frame;
    entry.hint = identifier_hint{};
    return &entry;
}

} // namespace busmeter

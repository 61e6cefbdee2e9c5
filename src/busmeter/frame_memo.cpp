// busmeter: the memo of frame texts.

#include "frame_memo.h"

#include <cstring>

namespace busmeter {

// The slot's first entry moves to the second way, overwriting the one there, before the new text
// takes its place; a pointer got earlier then shows another text.
frame_memo_entry *remember_frame(frame_memo *memo, const frame_memo_key &key,
                                 const measured_frame &frame)
{
    frame_memo_entry *ways = memo->entries[key.slot];
    static_assert(FRAME_MEMO_WAYS == 2);
    ways[1] = ways[0];
    frame_memo_entry &entry = ways[0];
    std::memcpy(entry.text, key.text, sizeof entry.text);
    entry.mark = key.mark;
    entry.frame = frame;
    entry.hint = identifier_hint{};
    return &entry;
}

} // namespace busmeter

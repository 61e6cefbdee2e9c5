// busmeter: the frames of recent frame texts, parsed and measured. A bus
// carries the same frames again and again (a signal that did not change, a
// counter that went round), and a log the same texts: a look-up of the text
// is cheaper than its parse and its exact count. Direct-mapped, fixed: a text
// that is not there is parsed, measured and takes the slot.
#ifndef ECHOPROBE_BUSMETER_FRAME_MEMO_H
#define ECHOPROBE_BUSMETER_FRAME_MEMO_H

#include "frame_bits.h"

#include <cstddef>
#include <cstdint>

namespace busmeter {

// Texts up to this long are kept; the memo reads this many bytes of every
// text it is given, so that many must be readable from its start.
constexpr std::size_t FRAME_TEXT_ROOM = 32;
// 4096 texts of 64 bytes, a quarter of a megabyte, which a core's second
// level cache holds: periodic traffic with an alive counter comes back to a
// text within about that many frames (half as many slots missed a third more
// often; twice as many missed little less, and cost a log that repeats
// nothing more than they saved).
constexpr unsigned FRAME_MEMO_BITS = 12;

struct measured_frame {
    std::uint32_t can_id;
    int mtu;
    frame_bits bits;
};

struct frame_memo_entry {
    std::uint64_t text[FRAME_TEXT_ROOM / 8]; // zeros past its length
    std::uint32_t length;                    // 0: empty
    measured_frame frame;
};

struct frame_memo {
    frame_memo_entry entries[std::size_t{1} << FRAME_MEMO_BITS];
};

struct frame_memo_key {
    std::uint64_t text[FRAME_TEXT_ROOM / 8];
    std::uint32_t length;
    std::size_t slot;
};

// The key of a text; false when it is too long to be kept (or empty).
bool frame_memo_key_of(const char *text, std::size_t length, frame_memo_key *key);

// The frame of the text, or null.
const measured_frame *recall_frame(const frame_memo *memo, const frame_memo_key &key);

void remember_frame(frame_memo *memo, const frame_memo_key &key, const measured_frame &frame);

} // namespace busmeter

#endif

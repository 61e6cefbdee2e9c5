#include "frame_stream.h"

#include "echoprobe/lib.h"

namespace {

constexpr unsigned STATE_WORDS = 31;
constexpr unsigned SEPARATION = 3;  // front starts this far ahead of rear
constexpr unsigned DROPPED = 310;

}  // namespace

void start_frame_stream(frame_stream *stream, unsigned seed)
{
    // 16807 * word mod (2^31 - 1) without overflow (Schrage's method), as
    // the C library computes it.
    std::int32_t word = seed == 0 ? 1 : static_cast<std::int32_t>(seed);
    stream->state[0] = static_cast<std::uint32_t>(word);
    for (unsigned i = 1; i < STATE_WORDS; ++i) {
        const std::int32_t high = word / 127773;
        const std::int32_t low = word % 127773;
        word = 16807 * low - 2836 * high;
        if (word < 0)
            word += 2147483647;
        stream->state[i] = static_cast<std::uint32_t>(word);
    }
    stream->front = SEPARATION;
    stream->rear = 0;
    for (unsigned i = 0; i < DROPPED; ++i)
        (void)next_number(stream);
}

int next_number(frame_stream *stream)
{
    const std::uint32_t sum = stream->state[stream->front] + stream->state[stream->rear];
    stream->state[stream->front] = sum;
    stream->front = stream->front + 1 == STATE_WORDS ? 0 : stream->front + 1;
    stream->rear = stream->rear + 1 == STATE_WORDS ? 0 : stream->rear + 1;
    return static_cast<int>(sum >> 1);
}

void draw_frame(frame_stream *stream, struct canfd_frame *cf, bool fd_frames)
{
    if (next_number(stream) & 1)
        cf->can_id = (static_cast<canid_t>(next_number(stream)) & CAN_EFF_MASK) | CAN_EFF_FLAG;
    else
        cf->can_id = static_cast<canid_t>(next_number(stream)) & CAN_SFF_MASK;
    if (fd_frames) {
        cf->len = can_dlc2len(static_cast<__u8>(next_number(stream) % 16));
        cf->flags = (next_number(stream) & 1) ? CANFD_BRS : 0;
    } else {
        cf->len = static_cast<__u8>(next_number(stream) % 9);
        if (cf->len == 0)
            cf->can_id |= CAN_RTR_FLAG;
    }
    for (int i = 0; i < cf->len; ++i)
        cf->data[i] = static_cast<__u8>(next_number(stream) & 0xFF);
}

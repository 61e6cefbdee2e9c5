// sprint_long_canframe on arbitrary frames, options and maximum data lengths.
// The line must fit the documented buffer (101 bytes for a maximum of 8, 592
// otherwise, here a heap block of exactly that size), be zero-terminated,
// leave everything after its zero alone but the 15 bytes always written, read
// no byte of a classic record past its 16th, and equal the line that the
// straightforward printer writes.
//
// Input: 1 byte options, 1 byte choice of the maximum, 2 bytes a maximum
// (little endian, signed), 4 bytes identifier word (host order), 1 byte
// length, then up to 64 data bytes. Missing bytes read as 0.

#include "echoprobe/lib.h"
#include "support/long_listing_model.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_target.h"

namespace {

constexpr unsigned char marker = 0xA5;
constexpr std::size_t header_size = 9;
constexpr std::size_t always_written = 15;

int choose_maxdlen(unsigned choice, const unsigned char *raw)
{
    switch (choice & 3) {
    case 0:
        return CAN_MAX_DLEN;
    case 1:
        return CANFD_MAX_DLEN;
    case 2:
        return static_cast<std::int16_t>(raw[0] | raw[1] << 8);
    default:
        return raw[0] & 1 ? INT_MAX : INT_MIN;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    unsigned char head[header_size] = {};
    if (size > 0) // an empty input may come as a null pointer
        std::memcpy(head, data, std::min(size, header_size));
    const int view = head[0] < 0x80 ? int{head[0]} : int{head[0]} - 0x100; // signed, as a byte
    const int maxdlen = choose_maxdlen(head[1], head + 2);

    struct canfd_frame frame = {};
    std::memcpy(&frame.can_id, head + 4, sizeof frame.can_id);
    frame.len = head[8];
    if (size > header_size)
        std::memcpy(frame.data, data + header_size,
                    std::min<std::size_t>(size - header_size, CANFD_MAX_DLEN));

    // A classic maximum gets a classic record alone on the heap, passed the
    // way a C caller passes it.
    const bool classic = maxdlen == CAN_MAX_DLEN;
    const std::size_t record_size = classic ? CAN_MTU : CANFD_MTU;
    const auto record = std::make_unique<unsigned char[]>(record_size);
    std::memcpy(record.get(), &frame, record_size);

    const std::size_t buf_size = classic ? 101 : 592;
    const auto buf = std::make_unique<char[]>(buf_size);
    std::memset(buf.get(), marker, buf_size);
    // new[] aligns the block for any record, so through void * it is one.
    const void *block = record.get();
    const auto *cf = static_cast<const struct canfd_frame *>(block);
    sprint_long_canframe(buf.get(), cf, view, maxdlen);

    const char *end = static_cast<const char *>(std::memchr(buf.get(), 0, buf_size));
    if (!end)
        std::abort();
    const std::size_t length = static_cast<std::size_t>(end - buf.get());
    for (std::size_t i = length + 1; i < buf_size; ++i)
        if (buf[i] != (i < always_written ? ' ' : static_cast<char>(marker)))
            std::abort();

    char expected[700];
    model_long_canframe(expected, &frame, view, maxdlen);
    if (std::strcmp(buf.get(), expected) != 0)
        std::abort();
    return 0;
}

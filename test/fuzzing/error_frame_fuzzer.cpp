// snprintf_can_error_frame on arbitrary frames, buffer sizes and separators.
// Nothing may be stored at or past the buffer's size, and what is stored is
// always the start of the description that a large buffer receives, cut to
// size - 1 characters and a zero; a frame that leaves the large buffer
// untouched leaves every buffer untouched.
//
// Input: 2 bytes buffer size (little endian), 1 byte choices, 4 bytes
// identifier word (little endian), 8 data bytes, then the separator text.
// Missing bytes read as 0.

#include "echoprobe/lib.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_target.h"

namespace {

constexpr unsigned char marker = 0xA5;
constexpr std::size_t header_size = 15;
constexpr std::size_t max_separator = 64;

// The library's message for a refused class goes to stdio's stderr; it is
// caught here, which keeps the fuzzer's own output readable and shows whether
// the call refused the class.
FILE *message_sink()
{
    static char text[256];
    static FILE *sink = fmemopen(text, sizeof text, "w");
    return sink;
}

struct Outcome {
    bool untouched;
    bool message;
};

// Describes into a heap block of exactly `size` bytes filled with the marker.
Outcome describe(unsigned char *buf, std::size_t size, const struct can_frame *cf, const char *sep)
{
    std::fill(buf, buf + size, marker);
    FILE *sink = message_sink();
    if (!sink)
        std::abort();
    std::rewind(sink);
    FILE *saved = stderr;
    stderr = sink;
    snprintf_can_error_frame(reinterpret_cast<char *>(buf), size, cf, sep);
    stderr = saved;
    std::fflush(sink);
    const bool message = std::ftell(sink) > 0;
    const bool untouched = std::all_of(buf, buf + size, [](unsigned char c) { return c == marker; });
    return {untouched, message};
}

canid_t read_word(const unsigned char *p)
{
    return canid_t{p[0]} | canid_t{p[1]} << 8 | canid_t{p[2]} << 16 | canid_t{p[3]} << 24;
}

} // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): each abort is one property checked
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    unsigned char head[header_size] = {};
    if (size > 0) // an empty input may come as a null pointer
        std::memcpy(head, data, std::min(size, header_size));
    const std::size_t buf_size = (head[0] | std::size_t{head[1]} << 8) % 1024;
    const unsigned choices = head[2];

    // Mostly error frames of the classes the kernel knows, so that the
    // descriptions get explored; sometimes any word at all.
    canid_t id = read_word(head + 3);
    switch ((choices >> 2) & 3) {
    case 0:
    case 1:
        id = CAN_ERR_FLAG | (id & (CAN_EFF_FLAG | CAN_RTR_FLAG | 0x3FF));
        break;
    case 2:
        id |= CAN_ERR_FLAG;
        break;
    default:
        break;
    }

    // The frame alone on the heap, so that a read past its 16 bytes shows.
    const auto cf = std::make_unique<struct can_frame>();
    cf->can_id = id;
    cf->can_dlc = head[7];
    std::memcpy(cf->data, head + 7, CAN_MAX_DLEN);

    std::string custom;
    if (size > header_size)
        custom.assign(reinterpret_cast<const char *>(data) + header_size,
                      std::min(size - header_size, max_separator));
    const char *const separators[] = {nullptr, "", "\n\t", custom.c_str()};
    const char *sep = separators[choices & 3]; // c_str() stops at a zero byte
    const std::size_t sep_len = std::strlen(sep ? sep : ",");

    // The large buffer: one that never cuts, with room to spare to show that.
    const std::size_t whole_size = 466 + 9 * sep_len;
    const std::size_t large_size = 2 * whole_size;
    const auto large = std::make_unique<unsigned char[]>(large_size);
    const Outcome reference = describe(large.get(), large_size, cf.get(), sep);
    if (reference.message && !reference.untouched)
        std::abort();
    std::size_t length = 0;
    if (!reference.untouched) {
        const void *end = std::memchr(large.get(), 0, large_size);
        if (!end)
            std::abort();
        length = static_cast<std::size_t>(static_cast<const unsigned char *>(end) - large.get());
        if (length >= whole_size)
            std::abort();
        for (std::size_t i = length + 1; i < large_size; ++i)
            if (large[i] != marker)
                std::abort();
    }

    // The buffer under test; malloc(0) gives a block that ASan guards as well.
    unsigned char *buf = static_cast<unsigned char *>(std::malloc(buf_size));
    if (!buf)
        return 0;
    const Outcome cut = describe(buf, buf_size, cf.get(), sep);
    if (cut.message != reference.message)
        std::abort();
    if (reference.untouched) {
        if (!cut.untouched)
            std::abort();
    } else if (buf_size > 0) {
        const std::size_t kept = std::min(length, buf_size - 1);
        if (std::memcmp(buf, large.get(), kept) != 0 || buf[kept] != 0)
            std::abort();
        for (std::size_t i = kept + 1; i < buf_size; ++i)
            if (buf[i] != marker)
                std::abort();
    }
    std::free(buf);
    return 0;
}

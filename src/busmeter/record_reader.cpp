// busmeter: what the readers of log formats share.

#include "record_reader.h"

#include "input.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace busmeter {

void clear_skips(skip_tally *tally)
{
    // Zeroing used empties the table: count_skip looks only at the entries below it.
    std::memset(tally, 0, sizeof *tally);
}

// Kinds are found by a walk over the entries in use and told apart by their first SKIP_KIND_TEXT -
// 1 characters; texts alike that far count as one kind.
void count_skip(skip_tally *tally, const char *what)
{
    ++tally->total;
    for (std::size_t i = 0; i < tally->used; ++i)
        if (std::strncmp(tally->kinds[i].what, what, SKIP_KIND_TEXT - 1) == 0) {
            ++tally->kinds[i].count;
            return;
        }
    // With the table full, a new kind adds to other_kinds only, so total stays the sum of the
    // kinds' counts and other_kinds.
    if (tally->used == SKIP_KINDS) {
        ++tally->other_kinds;
        return;
    }
    skip_kind &kind = tally->kinds[tally->used++];
    (void)std::snprintf(kind.what, sizeof kind.what, "%s", what);
    kind.count = 1;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): vsnprintf does the work, and the attribute checks each format
void set_fault(source_fault *fault, std::uint64_t position, const char *format, ...)
{
    // The fault's unit is left as it was.
    fault->position = position;
    std::va_list args;
    va_start(args, format);
    // A reason longer than the room is cut, as a message may be.
    (void)std::vsnprintf(fault->reason, sizeof fault->reason, format, args);
    va_end(args);
}

void start_stream(byte_stream *stream, byte_source source)
{
    stream->source = source;
    stream->pos = 0;
    stream->len = 0;
    stream->taken = 0;
    stream->end = false;
    stream->failed = false;
    stream->error[0] = '\0';
}

namespace {

// Reads once into the room behind the bytes held; false when nothing came.
bool read_more(byte_stream *stream)
{
    // A full buffer also gives false, with neither end nor failed set. The check keeps the room
    // asked for above 0, so a read of 0 bytes can only mean the end.
    if (stream->end || stream->failed || stream->len == sizeof stream->buf)
        return false;
    const long got = stream->source.read(stream->source.context, stream->buf + stream->len,
                                         sizeof stream->buf - stream->len);
    if (got < 0) {
        stream->failed = true;
        const char *why = stream->source.error(stream->source.context);
        (void)std::snprintf(stream->error, sizeof stream->error, "%s", why ? why : "read failed");
        return false;
    }
    if (got == 0) {
        stream->end = true;
        return false;
    }
    stream->len += static_cast<std::size_t>(got);
    return true;
}

} // namespace

// Gives the bytes held, which are fewer than want at the end, after a failure, or when want
// exceeds the buffer.
std::size_t stream_fill_more(byte_stream *stream, std::size_t want)
{
    if (want > sizeof stream->buf)
        want = sizeof stream->buf;
    if (stream_available(stream) >= want)
        return stream_available(stream);
    // Bytes move only when want does not fit behind pos. With a buffer of 100, pos 90, len 95 and
    // want 20, the 5 bytes left go to the front and taken grows by 90, so taken + pos is
    // unchanged. Pointers into the buffer from before no longer hold.
    if (stream->pos + want > sizeof stream->buf) {
        std::memmove(stream->buf, stream->buf + stream->pos, stream_available(stream));
        stream->len -= stream->pos;
        stream->taken += stream->pos;
        stream->pos = 0;
    }
    // A source may give less than asked, hence the loop.
    while (stream_available(stream) < want && read_more(stream)) {
    }
    return stream_available(stream);
}

// Skips by reading and dropping. With 10 bytes held and a count of 25, those 10 go, and 15 come
// off the next reads. False means the log ended or failed first.
bool stream_skip(byte_stream *stream, std::uint64_t count)
{
    for (;;) {
        const std::size_t here = stream_available(stream);
        if (count <= here) {
            stream->pos += static_cast<std::size_t>(count);
            return true;
        }
        count -= here;
        // len, not here: the bytes before pos were not yet in taken.
        stream->taken += stream->len;
        stream->pos = 0;
        stream->len = 0;
        if (!read_more(stream))
            return false;
    }
}

// Gives -1 on failure and 0 at the end; fewer bytes than capacity do not mean the end.
long stream_read(byte_stream *stream, unsigned char *buf, std::size_t capacity)
{
    if (capacity == 0)
        return 0;
    if (stream_available(stream) == 0) {
        stream->taken += stream->len;
        stream->pos = 0;
        stream->len = 0;
        // A large read goes straight into the caller's buffer.
        if (capacity >= sizeof stream->buf && !stream->end && !stream->failed) {
            const long got = stream->source.read(stream->source.context, buf, capacity);
            if (got < 0) {
                stream->failed = true;
                const char *why = stream->source.error(stream->source.context);
                (void)std::snprintf(stream->error, sizeof stream->error, "%s",
                                    why ? why : "read failed");
            } else if (got == 0) {
                stream->end = true;
            } else {
                // These bytes never enter the buffer, so taken alone counts them.
                stream->taken += static_cast<std::uint64_t>(got);
            }
            return got;
        }
        if (!read_more(stream))
            return stream->failed ? -1 : 0;
    }
    const std::size_t n = capacity < stream_available(stream) ? capacity : stream_available(stream);
    std::memcpy(buf, stream_bytes(stream), n);
    stream->pos += n;
    return static_cast<long>(n);
}

namespace {

long read_memory(void *context, unsigned char *buf, std::size_t capacity)
{
    auto *bytes = static_cast<memory_bytes *>(context);
    const std::size_t left = bytes->size - bytes->pos;
    const std::size_t n = capacity < left ? capacity : left;
    // Empty memory may have a null data pointer, which memcpy must not get even for 0 bytes.
    if (n > 0)
        std::memcpy(buf, bytes->data + bytes->pos, n);
    bytes->pos += n;
    return static_cast<long>(n);
}

const char *memory_error(void * /*context*/)
{
    return "no error";
}

long read_input_bytes(void *context, unsigned char *buf, std::size_t capacity)
{
    return read_input(static_cast<input_file *>(context), reinterpret_cast<char *>(buf), capacity);
}

const char *input_error(void *context)
{
    return static_cast<input_file *>(context)->error;
}

} // namespace

// The source keeps the pointer and advances bytes->pos, so bytes must outlive the stream and serve
// one stream at a time.
byte_source memory_source(memory_bytes *bytes)
{
    return byte_source{read_memory, memory_error, bytes};
}

byte_source input_source(input_file *in)
{
    return byte_source{read_input_bytes, input_error, in};
}

} // namespace busmeter

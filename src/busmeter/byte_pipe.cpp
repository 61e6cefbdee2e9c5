// busmeter: a byte source read ahead in a thread of its own.

#include "byte_pipe.h"

#include "handover.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace busmeter {

namespace {

using handover::put_bytes;
using handover::wait_past;
using handover::words_done;

// A power of two lets positions that only grow become ring offsets by a mask: 262144 + 5 gives 5.
// The reading side holds back less than a quarter, so with a chunk of at most a quarter an emptied
// ring has room for the next one.
static_assert((BYTE_PIPE_BYTES & (BYTE_PIPE_BYTES - 1)) == 0 && BYTE_PIPE_CHUNK <= BYTE_PIPE_BYTES / 4);
constexpr std::size_t HANDED = BYTE_PIPE_BYTES / 4; // handed over (given back) at a time

// The release store pairs with the acquire load in read_piped_bytes: whoever sees the new tail
// sees the bytes before it. words_done() must stay between the last put_bytes and the store, since
// release order alone need not cover writes that go past the cache.
void hand_over(byte_pipe *pipe, std::uint64_t tail)
{
    words_done();
    pipe->tail.store(tail, std::memory_order_release);
    pipe->tail.notify_one();
}

// Waits for room of a chunk behind tail; false when the pipe is stopped.
bool room_for_chunk(byte_pipe *pipe, std::uint64_t tail, std::uint64_t *published)
{
    // known_head is this thread's own copy of head, loaded anew only when it shows no room. An old
    // copy can only understate the room. With known_head 0, a tail of 240 KiB still has room for
    // 16 KiB; one byte more has not.
    while (tail + BYTE_PIPE_CHUNK - pipe->known_head > BYTE_PIPE_BYTES) {
        pipe->known_head = pipe->head.load(std::memory_order_acquire);
        if (tail + BYTE_PIPE_CHUNK - pipe->known_head <= BYTE_PIPE_BYTES)
            break;
        // Less than a quarter may still be held back here; it is handed over before the wait, so
        // that the reading side need not wait for bytes already in the ring.
        if (*published != tail) {
            hand_over(pipe, tail);
            *published = tail;
        }
        if (pipe->stop.load(std::memory_order_acquire))
            return false;
        wait_past(pipe->head, pipe->known_head);
    }
    return true;
}

void *read_ahead(void *context)
{
    auto *pipe = static_cast<byte_pipe *>(context);
    // A chunk is read into a buffer of this thread's behind the ring, then
    // written past the cache into the ring.
    unsigned char *chunk = pipe->ring + BYTE_PIPE_BYTES;
    std::uint64_t tail = 0;
    std::uint64_t published = 0;
    for (;;) {
        // stop_byte_pipe moves head, which can look like room, so stop is looked at again. Relaxed
        // is enough: the acquire load that saw the moved head also makes the earlier store to stop
        // visible.
        if (!room_for_chunk(pipe, tail, &published) || pipe->stop.load(std::memory_order_relaxed))
            return nullptr;
        // A read never crosses the ring's end.
        const std::size_t at = tail & (BYTE_PIPE_BYTES - 1);
        // Short reads can leave tail anywhere: at offset 260000 only 2144 bytes are asked for, and
        // the next full read starts at offset 0.
        const std::size_t most =
            BYTE_PIPE_BYTES - at < BYTE_PIPE_CHUNK ? BYTE_PIPE_BYTES - at : BYTE_PIPE_CHUNK;
        const long got = pipe->inner.read(pipe->inner.context, chunk, most);
        if (got <= 0) {
            if (got < 0) {
                const char *why = pipe->inner.error(pipe->inner.context);
                (void)std::snprintf(pipe->error, sizeof pipe->error, "%s", why ? why : "read failed");
                pipe->failed = true;
            }
            // One store gives both the last bytes, however few, and the end, so the end is never
            // seen without its count.
            hand_over(pipe, tail | PIPE_ENDED);
            return nullptr;
        }
        const auto bytes = static_cast<std::size_t>(got);
        put_bytes(pipe->ring + at, chunk, bytes);
        tail += bytes;
        if (tail - published >= HANDED) {
            hand_over(pipe, tail);
            published = tail;
        }
    }
}

long read_piped_bytes(void *context, unsigned char *buf, std::size_t capacity)
{
    auto *pipe = static_cast<byte_pipe *>(context);
    // Set before the attempt, so that a failed allocation or thread start is not tried again at
    // each read.
    if (!pipe->started) {
        pipe->started = true;
        pipe->ring = static_cast<unsigned char *>(std::malloc(BYTE_PIPE_BYTES + BYTE_PIPE_CHUNK));
        pipe->threaded = pipe->ring && handover::start_thread(&pipe->thread, read_ahead, pipe);
        if (!pipe->threaded) {
            std::free(pipe->ring);
            pipe->ring = nullptr;
        }
    }
    if (!pipe->threaded)
        return pipe->inner.read(pipe->inner.context, buf, capacity);
    // The end counts only once all bytes before it are taken: with PIPE_ENDED | 100 and 40 taken,
    // 60 bytes come first. Neither value changes afterwards, so later calls give the same answer.
    while ((pipe->known_tail & ~PIPE_ENDED) == pipe->taken) {
        // failed and error were set before the tail that says the end.
        if (pipe->known_tail & PIPE_ENDED)
            return pipe->failed ? -1 : 0;
        const std::uint64_t seen = pipe->known_tail;
        pipe->known_tail = pipe->tail.load(std::memory_order_acquire);
        if (pipe->known_tail != seen)
            continue;
        // Before waiting, all that was taken is given back, even less than a quarter, so that
        // read_ahead has the whole ring to fill.
        if (pipe->head.load(std::memory_order_relaxed) != pipe->taken) {
            pipe->head.store(pipe->taken, std::memory_order_release);
            pipe->head.notify_one();
        }
        wait_past(pipe->tail, seen);
    }
    const std::size_t at = pipe->taken & (BYTE_PIPE_BYTES - 1);
    // What stands in the ring is at most the ring.
    std::size_t n = static_cast<std::size_t>((pipe->known_tail & ~PIPE_ENDED) - pipe->taken);
    // A call may give less than is there: at offset 262000 it gives at most 144 bytes, and the
    // next call goes on from offset 0.
    if (n > BYTE_PIPE_BYTES - at)
        n = BYTE_PIPE_BYTES - at;
    if (n > capacity)
        n = capacity;
    std::memcpy(buf, pipe->ring + at, n);
    pipe->taken += n;
    // The release store comes after the memcpy, so that read_ahead cannot write over bytes still
    // being copied.
    if (pipe->taken - pipe->head.load(std::memory_order_relaxed) >= HANDED) {
        pipe->head.store(pipe->taken, std::memory_order_release);
        pipe->head.notify_one();
    }
    return static_cast<long>(n);
}

const char *piped_bytes_error(void *context)
{
    auto *pipe = static_cast<byte_pipe *>(context);
    return pipe->threaded ? pipe->error : pipe->inner.error(pipe->inner.context);
}

} // namespace

void set_byte_pipe(byte_pipe *pipe, byte_source inner, bool threaded)
{
    // A third core, beside the counting thread's and the record reader's.
    threaded = threaded && handover::usable_cores() >= 3;
    pipe->inner = inner;
    pipe->started = !threaded;
    pipe->threaded = false;
    pipe->ring = nullptr;
    pipe->tail.store(0, std::memory_order_relaxed);
    pipe->head.store(0, std::memory_order_relaxed);
    pipe->stop.store(false, std::memory_order_relaxed);
    pipe->failed = false;
    pipe->error[0] = '\0';
    pipe->known_head = 0;
    pipe->known_tail = 0;
    pipe->taken = 0;
}

byte_source byte_pipe_source(byte_pipe *pipe)
{
    return byte_source{read_piped_bytes, piped_bytes_error, pipe};
}

void stop_byte_pipe(byte_pipe *pipe)
{
    if (pipe->threaded) {
        pipe->stop.store(true, std::memory_order_release);
        // The thread may be waiting on head, where the flag alone would not wake it. stop is set
        // first, so that whoever sees the moved head sees it too.
        pipe->head.fetch_add(BYTE_PIPE_BYTES, std::memory_order_acq_rel);
        pipe->head.notify_one();
        // A read of inner already begun is finished first, so inner must stay usable until the
        // join returns.
        pthread_join(pipe->thread, nullptr);
        pipe->threaded = false;
    }
    std::free(pipe->ring);
    pipe->ring = nullptr;
}

} // namespace busmeter

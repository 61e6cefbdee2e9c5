// busmeter: a log's records read ahead in a thread of their own.

#include "record_pipe.h"

#include "handover.h"

#include <cstdlib>
#include <cstring>

namespace busmeter {

using handover::got;
using handover::put_word;
using handover::put_words;
using handover::wait_past;
using handover::words_done;

std::size_t pipe_bytes_for(std::size_t logs)
{
    if (logs > READ_AHEAD_LOGS)
        return 0;
    const std::size_t fit = PIPE_MEMORY / (logs ? logs : 1);
    std::size_t bytes = PIPE_MOST_BYTES;
    while (bytes > PIPE_LEAST_BYTES && bytes > fit)
        bytes /= 2;
    return bytes;
}

void read_piped(log_reader *reader, piped_record *out)
{
    out->step = next_log_record(reader, &out->record);
    switch (out->step) {
    case source_step::frame: {
        log_record &record = out->record;
        // The reader's name is its own until its next call.
        std::memcpy(out->name, record.name, record.name_length);
        out->name[record.name_length] = '\0';
        record.name = out->name;
        out->position = log_position(*reader);
        break;
    }
    case source_step::bad:
    case source_step::stopped: {
        const source_fault &fault = log_fault(*reader);
        out->position = fault.position;
        out->unit = fault.unit;
        std::memcpy(out->reason, fault.reason, sizeof out->reason);
        out->reason[sizeof out->reason - 1] = '\0';
        break;
    }
    case source_step::end:
        break;
    }
}

namespace {

// A step packed, in words of 8 bytes: its kind, then by kind
//   frame    FD (1) or classic (0); the length of a name that follows (0:
//            the name of the frame before); the data bytes that follow; the
//            identifier word; then the time; the position; the frame's
//            bytes 4 to 7 (len, flags, two reserved); the name in two words
//            when it follows; the data, in whole words
//   bad, stopped  the reason's length; the position; the unit; the reason
//   end, wrap     nothing (wrap: the steps go on at the ring's start)
enum packed_kind : unsigned char { packed_frame, packed_bad, packed_end, packed_stopped, packed_wrap };

constexpr std::size_t FRAME_HEAD = 32;
constexpr std::size_t NAME_WORDS = 16;
constexpr std::size_t FAULT_HEAD = 24;
// The most bytes a step packs into.
constexpr std::size_t MOST_PACKED = FAULT_HEAD + sizeof source_fault::reason + 8;
static_assert(FRAME_HEAD + NAME_WORDS + CANFD_MAX_DLEN <= MOST_PACKED);
static_assert(MAX_NAME + 1 == NAME_WORDS);
static_assert(4 * MOST_PACKED <= PIPE_LEAST_BYTES);

std::size_t rounded(std::size_t bytes)
{
    return (bytes + 7) & ~std::size_t{7};
}

// Eight bytes, in their order in memory, as a word to put: the ring is read
// byte by byte where a step's kind and lengths stand, on any host.
std::uint64_t word_of(const unsigned char (&bytes)[8])
{
    return got<std::uint64_t>(bytes);
}

void put_kind(unsigned char *p, packed_kind kind)
{
    const unsigned char head[8] = {kind};
    put_word(p, word_of(head));
}

// A name of a reader (in its buffer of MAX_NAME + 1 bytes) against the one
// packed last, by its length and two words.
bool same_name(const record_pipe *pipe, const log_record &record)
{
    if (record.name_length != pipe->sent_length)
        return false;
    const std::size_t n = record.name_length;
    const std::uint64_t low_mask = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    const std::uint64_t high_mask =
        n <= 8 ? 0 : (n >= 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (n - 8))) - 1);
    const auto *given = reinterpret_cast<const unsigned char *>(record.name);
    const auto *sent = reinterpret_cast<const unsigned char *>(pipe->sent_name);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The masks keep the first bytes of each word: its low bytes on a
    // little-endian host, its high ones here.
    const std::uint64_t low = __builtin_bswap64(got<std::uint64_t>(given)) ^
                              __builtin_bswap64(got<std::uint64_t>(sent));
    const std::uint64_t high = __builtin_bswap64(got<std::uint64_t>(given + 8)) ^
                               __builtin_bswap64(got<std::uint64_t>(sent + 8));
#else
    const std::uint64_t low = got<std::uint64_t>(given) ^ got<std::uint64_t>(sent);
    const std::uint64_t high = got<std::uint64_t>(given + 8) ^ got<std::uint64_t>(sent + 8);
#endif
    return ((low & low_mask) | (high & high_mask)) == 0;
}

// The reader's next step packed at p: its bytes, and whether it is the last.
std::size_t pack_step(record_pipe *pipe, unsigned char *p, bool *last)
{
    log_record record;
    const source_step step = next_log_record(pipe->reader, &record);
    *last = step == source_step::end || step == source_step::stopped;
    switch (step) {
    case source_step::frame: {
        const bool fd = record.mtu == CANFD_MTU;
        const std::size_t most = fd ? CANFD_MAX_DLEN : CAN_MAX_DLEN;
        const std::size_t data = record.frame.len < most ? record.frame.len : most;
        std::size_t name = 0;
        if (!same_name(pipe, record)) {
            name = record.name_length;
            std::memset(pipe->sent_name, 0, sizeof pipe->sent_name);
            std::memcpy(pipe->sent_name, record.name, name);
            pipe->sent_length = name;
        }
        unsigned char head[8] = {packed_frame, fd ? std::uint8_t{1} : std::uint8_t{0},
                                 static_cast<unsigned char>(name),
                                 static_cast<unsigned char>(data)};
        std::memcpy(head + 4, &record.frame.can_id, sizeof record.frame.can_id);
        put_word(p, word_of(head));
        put_word(p + 8, static_cast<std::uint64_t>(record.time_ns));
        put_word(p + 16, log_position(*pipe->reader));
        unsigned char fields[8] = {};
        std::memcpy(fields, reinterpret_cast<const unsigned char *>(&record.frame) + 4, 4);
        put_word(p + 24, word_of(fields));
        std::size_t at = FRAME_HEAD;
        if (name) {
            put_words(p + at, pipe->sent_name, NAME_WORDS);
            at += NAME_WORDS;
        }
        put_words(p + at, record.frame.data, rounded(data));
        return at + rounded(data);
    }
    case source_step::bad:
    case source_step::stopped: {
        const source_fault &fault = log_fault(*pipe->reader);
        const std::size_t length = strnlen(fault.reason, sizeof fault.reason - 1);
        alignas(8) char reason[sizeof fault.reason + 8] = {};
        std::memcpy(reason, fault.reason, length);
        unsigned char head[8] = {step == source_step::bad ? packed_bad : packed_stopped};
        const auto reason_length = static_cast<std::uint16_t>(length);
        std::memcpy(head + 2, &reason_length, sizeof reason_length);
        put_word(p, word_of(head));
        put_word(p + 8, fault.position);
        std::uint64_t unit = 0; // the pointer's bytes, in a word on any host
        std::memcpy(&unit, &fault.unit, sizeof fault.unit);
        put_word(p + 16, unit);
        put_words(p + FAULT_HEAD, reason, rounded(length));
        return FAULT_HEAD + rounded(length);
    }
    case source_step::end:
        break;
    }
    put_kind(p, packed_end);
    return 8;
}

// The step packed at p into *out (whose name stands from the frame before);
// its bytes.
std::size_t unpack_step(const unsigned char *p, piped_record *out)
{
    switch (p[0]) {
    case packed_frame: {
        const std::size_t name = p[2];
        const std::size_t data = p[3];
        log_record &record = out->record;
        out->step = source_step::frame;
        record.mtu = p[1] ? CANFD_MTU : CAN_MTU;
        std::memset(&record.frame, 0, sizeof record.frame);
        record.frame.can_id = got<canid_t>(p + 4);
        record.time_ns = got<std::int64_t>(p + 8);
        out->position = got<std::uint64_t>(p + 16);
        std::memcpy(reinterpret_cast<unsigned char *>(&record.frame) + 4, p + 24, 4);
        std::size_t at = FRAME_HEAD;
        if (name) {
            std::memcpy(out->name, p + at, name);
            out->name[name] = '\0';
            record.name_length = name;
            at += NAME_WORDS;
        }
        record.name = out->name;
        std::memcpy(record.frame.data, p + at, data);
        return at + rounded(data);
    }
    case packed_bad:
    case packed_stopped: {
        const std::size_t length = got<std::uint16_t>(p + 2);
        out->step = p[0] == packed_bad ? source_step::bad : source_step::stopped;
        out->position = got<std::uint64_t>(p + 8);
        std::memcpy(&out->unit, p + 16, sizeof out->unit);
        std::memcpy(out->reason, p + FAULT_HEAD, length);
        out->reason[length] = '\0';
        return FAULT_HEAD + rounded(length);
    }
    default:
        break;
    }
    out->step = source_step::end;
    return 8;
}

void hand_over(record_pipe *pipe, std::uint64_t tail, std::uint64_t *published)
{
    pipe->tail.store(tail, std::memory_order_release);
    pipe->tail.notify_one();
    *published = tail;
}

// Waits for room of need bytes behind tail; false when the pipe is stopped.
bool room_for(record_pipe *pipe, std::uint64_t tail, std::size_t need, std::uint64_t *published)
{
    while (tail + need - pipe->known_head > pipe->size) {
        pipe->known_head = pipe->head.load(std::memory_order_acquire);
        if (tail + need - pipe->known_head <= pipe->size)
            break;
        if (*published != tail) {
            words_done();
            hand_over(pipe, tail, published);
        }
        if (pipe->stop.load(std::memory_order_acquire))
            return false;
        wait_past(pipe->head, pipe->known_head);
    }
    return true;
}

void *read_ahead(void *context)
{
    auto *pipe = static_cast<record_pipe *>(context);
    std::uint64_t tail = 0;
    std::uint64_t published = 0;
    for (;;) {
        if (pipe->stop.load(std::memory_order_relaxed))
            return nullptr;
        // A step stands in one piece: where too few bytes are left before
        // the ring's end, they are passed over.
        const auto at = static_cast<std::size_t>(tail & (pipe->size - 1));
        const std::size_t to_end = pipe->size - at;
        if (to_end < MOST_PACKED) {
            if (!room_for(pipe, tail, to_end, &published))
                return nullptr;
            put_kind(pipe->ring + at, packed_wrap);
            tail += to_end;
            continue;
        }
        if (!room_for(pipe, tail, MOST_PACKED, &published))
            return nullptr;
        bool last = false;
        tail += pack_step(pipe, pipe->ring + at, &last);
        if (last || tail - published >= pipe->batch) {
            words_done();
            hand_over(pipe, tail, &published);
        }
        if (last)
            return nullptr;
    }
}

} // namespace

void start_pipe(record_pipe *pipe, log_reader *reader, bool threaded, std::size_t bytes)
{
    pipe->reader = reader;
    pipe->threaded = false;
    pipe->ring = nullptr;
    pipe->size = bytes;
    pipe->batch = bytes / 4;
    pipe->tail.store(0, std::memory_order_relaxed);
    pipe->head.store(0, std::memory_order_relaxed);
    pipe->known_head = 0;
    pipe->known_tail = 0;
    pipe->taken = 0;
    pipe->held = 0;
    pipe->sent_length = 0;
    pipe->stop.store(false, std::memory_order_relaxed);
    // A second core for the reader, beside the counting thread's.
    if (!threaded || handover::usable_cores() < 2)
        return;
    pipe->ring = static_cast<unsigned char *>(std::malloc(bytes));
    if (!pipe->ring)
        return;
    pipe->threaded = handover::start_thread(&pipe->thread, read_ahead, pipe);
    if (!pipe->threaded) {
        std::free(pipe->ring);
        pipe->ring = nullptr;
    }
}

const piped_record &take_piped(record_pipe *pipe)
{
    if (!pipe->threaded) {
        read_piped(pipe->reader, &pipe->step);
        return pipe->step;
    }
    // The step taken last is let go; its bytes go back to the reader with
    // a batch of others, or before this thread waits.
    pipe->taken += pipe->held;
    pipe->held = 0;
    if (pipe->taken - pipe->head.load(std::memory_order_relaxed) >= pipe->batch) {
        pipe->head.store(pipe->taken, std::memory_order_release);
        pipe->head.notify_one();
    }
    for (;;) {
        while (pipe->known_tail == pipe->taken) {
            pipe->known_tail = pipe->tail.load(std::memory_order_acquire);
            if (pipe->known_tail != pipe->taken)
                break;
            if (pipe->head.load(std::memory_order_relaxed) != pipe->taken) {
                pipe->head.store(pipe->taken, std::memory_order_release);
                pipe->head.notify_one();
            }
            wait_past(pipe->tail, pipe->taken);
        }
        const auto at = static_cast<std::size_t>(pipe->taken & (pipe->size - 1));
        const unsigned char *p = pipe->ring + at;
        if (p[0] == packed_wrap) {
            pipe->taken += pipe->size - at;
            continue;
        }
        pipe->held = unpack_step(p, &pipe->step);
        return pipe->step;
    }
}

void stop_pipe(record_pipe *pipe)
{
    if (!pipe->threaded)
        return;
    pipe->stop.store(true, std::memory_order_release);
    // A reader waiting for room wakes to the stop.
    pipe->head.fetch_add(pipe->size, std::memory_order_acq_rel);
    pipe->head.notify_one();
    pthread_join(pipe->thread, nullptr);
    pipe->threaded = false;
    std::free(pipe->ring);
    pipe->ring = nullptr;
}

} // namespace busmeter

// busmeter: a log's records read ahead in a thread of their own.

#include "record_pipe.h"

#include <csignal>
#include <cstring>

namespace busmeter {

static_assert((PIPE_RECORDS & (PIPE_RECORDS - 1)) == 0, "the ring's index wraps by a mask");
static_assert(PIPE_RECORDS % PIPE_BATCH == 0 && PIPE_BATCH <= PIPE_RECORDS / 2);

void read_piped(log_reader *reader, piped_record *out)
{
    out->step = next_log_record(reader, &out->as.frame.record);
    switch (out->step) {
    case source_step::frame: {
        log_record &record = out->as.frame.record;
        // The reader's name is its own until its next call: a copy travels.
        std::memcpy(out->as.frame.name, record.name, record.name_length);
        out->as.frame.name[record.name_length] = '\0';
        record.name = out->as.frame.name;
        out->position = log_position(*reader);
        break;
    }
    case source_step::bad:
    case source_step::stopped: {
        const source_fault &fault = log_fault(*reader);
        out->position = fault.position;
        out->unit = fault.unit;
        std::memcpy(out->as.reason, fault.reason, sizeof out->as.reason);
        out->as.reason[sizeof out->as.reason - 1] = '\0';
        break;
    }
    case source_step::end:
        break;
    }
}

namespace {

// Waits until *index is no longer old. The other thread is at work and
// gives or takes a batch within microseconds: a short spin catches it
// before the thread sleeps, a wake-up costing more than the batch.
constexpr int SPINS = 4096;

void wait_past(const std::atomic<std::uint32_t> &index, std::uint32_t old)
{
    for (int i = 0; i < SPINS; ++i) {
        if (index.load(std::memory_order_acquire) != old)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    index.wait(old, std::memory_order_acquire);
}

bool last_step(source_step step)
{
    return step == source_step::end || step == source_step::stopped;
}

void *read_ahead(void *context)
{
    auto *pipe = static_cast<record_pipe *>(context);
    std::uint32_t tail = pipe->tail.load(std::memory_order_relaxed);
    std::uint32_t published = tail;
    for (;;) {
        if (pipe->stop.load(std::memory_order_relaxed))
            return nullptr;
        // Room for one more: else what was read goes over, and the reader
        // waits for the counting thread to let slots go.
        while (tail - pipe->known_head == PIPE_RECORDS) {
            pipe->known_head = pipe->head.load(std::memory_order_acquire);
            if (tail - pipe->known_head < PIPE_RECORDS)
                break;
            if (published != tail) {
                pipe->tail.store(tail, std::memory_order_release);
                pipe->tail.notify_one();
                published = tail;
            }
            if (pipe->stop.load(std::memory_order_acquire))
                return nullptr;
            wait_past(pipe->head, pipe->known_head);
        }
        piped_record &slot = pipe->ring[tail & (PIPE_RECORDS - 1)];
        read_piped(pipe->reader, &slot);
        const bool last = last_step(slot.step);
        ++tail;
        if (last || tail - published >= PIPE_BATCH) {
            pipe->tail.store(tail, std::memory_order_release);
            pipe->tail.notify_one();
            published = tail;
        }
        if (last)
            return nullptr;
    }
}

} // namespace

void start_pipe(record_pipe *pipe, log_reader *reader, bool threaded)
{
    pipe->reader = reader;
    pipe->tail.store(0, std::memory_order_relaxed);
    pipe->head.store(0, std::memory_order_relaxed);
    pipe->known_head = 0;
    pipe->known_tail = 0;
    pipe->taken = 0;
    pipe->holding = false;
    pipe->stop.store(false, std::memory_order_relaxed);
    pipe->threaded = false;
    if (!threaded)
        return;
    // The thread takes no signal: they are the counting thread's (a live
    // run's stop), and a read of the log's input is never cut short by one.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pipe->threaded = pthread_create(&pipe->thread, nullptr, read_ahead, pipe) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

const piped_record &take_piped(record_pipe *pipe)
{
    if (!pipe->threaded) {
        read_piped(pipe->reader, &pipe->plain);
        return pipe->plain;
    }
    if (pipe->holding) {
        // The step taken last is let go; its slot goes back to the reader
        // with a batch of others, or before this thread waits.
        ++pipe->taken;
        if (pipe->taken - pipe->head.load(std::memory_order_relaxed) >= PIPE_BATCH) {
            pipe->head.store(pipe->taken, std::memory_order_release);
            pipe->head.notify_one();
        }
    }
    const std::uint32_t next = pipe->taken;
    while (pipe->known_tail == next) {
        pipe->known_tail = pipe->tail.load(std::memory_order_acquire);
        if (pipe->known_tail != next)
            break;
        if (pipe->head.load(std::memory_order_relaxed) != next) {
            pipe->head.store(next, std::memory_order_release);
            pipe->head.notify_one();
        }
        wait_past(pipe->tail, next);
    }
    pipe->holding = true;
    return pipe->ring[next & (PIPE_RECORDS - 1)];
}

void stop_pipe(record_pipe *pipe)
{
    if (!pipe->threaded)
        return;
    pipe->stop.store(true, std::memory_order_release);
    // A reader waiting for room wakes to the stop.
    pipe->head.fetch_add(PIPE_RECORDS, std::memory_order_acq_rel);
    pipe->head.notify_one();
    pthread_join(pipe->thread, nullptr);
    pipe->threaded = false;
}

} // namespace busmeter

// busmeter: what passes between the thread that reads a log ahead and the
// one that takes what it read (record_pipe.h, byte_pipe.h): a ring written
// past the cache, an index handed over, a wait for the other thread.
#ifndef ECHOPROBE_BUSMETER_HANDOVER_H
#define ECHOPROBE_BUSMETER_HANDOVER_H

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace busmeter::handover {

template <typename T> T got(const unsigned char *at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A ring's word, written past the cache: the taking thread, on another
// core, then reads the ring from memory as a stream, rather than taking
// each line from the writer's cache (which costs as much as reading the
// log where the cores lie far apart).
inline void put_word(unsigned char *at, std::uint64_t word)
{
#if defined(__x86_64__)
    _mm_stream_si64(reinterpret_cast<long long *>(at), static_cast<long long>(word));
#else
    std::memcpy(at, &word, sizeof word);
#endif
}

// bytes (a multiple of 8) from from, to at (8-aligned), in words.
inline void put_words(unsigned char *at, const void *from, std::size_t bytes)
{
    const auto *p = static_cast<const unsigned char *>(from);
    for (std::size_t i = 0; i < bytes; i += 8)
        put_word(at + i, got<std::uint64_t>(p + i));
}

// Any bytes to any place: those of its 16-byte pieces past the cache, the
// rest around them as they are.
inline void put_bytes(unsigned char *at, const unsigned char *from, std::size_t bytes)
{
#if defined(__x86_64__)
    const std::size_t lead = (16 - (reinterpret_cast<std::uintptr_t>(at) & 15)) & 15;
    if (bytes >= lead + 16) {
        std::memcpy(at, from, lead);
        std::size_t i = lead;
        for (; i + 16 <= bytes; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i *>(at + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
        std::memcpy(at + i, from + i, bytes - i);
        return;
    }
#endif
    std::memcpy(at, from, bytes);
}

// The words written are seen by the other thread before the index that
// hands them over (a store with release order does not order them).
inline void words_done()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

// Waits until index is no longer old: a spin of up to SPIN_NS for what the
// other thread is about to hand over (a batch takes it about a tenth of a
// millisecond), then sleep. Waking a sleeping thread costs the waker tens
// of microseconds (on a virtual machine, where its core must be woken too),
// which a spin that catches the batch saves it.
constexpr std::int64_t SPIN_NS = 300000;

inline std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline void wait_past(const std::atomic<std::uint64_t> &index, std::uint64_t old)
{
    constexpr int PAUSES = 64; // between two looks at the clock
    const std::int64_t until = monotonic_ns() + SPIN_NS;
    do {
        for (int i = 0; i < PAUSES; ++i) {
            if (index.load(std::memory_order_acquire) != old)
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (monotonic_ns() < until);
    index.wait(old, std::memory_order_acquire);
}

// The cores this process may run on: a thread that reads ahead pays only
// where it has a core of its own beside those already at work.
inline int usable_cores()
{
    static const int cores = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }();
    return cores;
}

// A thread that takes no signal: they are the main thread's (a live run's
// stop), and a read of a log's input is never cut short by one. False when
// none can be had.
inline bool start_thread(pthread_t *thread, void *(*run)(void *), void *context)
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const bool started = pthread_create(thread, nullptr, run, context) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace busmeter::handover

#endif

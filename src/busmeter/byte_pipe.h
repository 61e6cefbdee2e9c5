// busmeter: a byte source read ahead by a thread of its own: a BLF log's
// containers inflated while the objects inflated before are read (zlib's
// inflation is the most of a BLF log's reading, and runs beside the rest).
//
// The thread reads the inner source in chunks into a fixed ring, handed
// over a quarter of the ring at a time; the source it stands for gives the
// same bytes, then the same end or failure (with the inner source's reason)
// after them.
#ifndef ECHOPROBE_BUSMETER_BYTE_PIPE_H
#define ECHOPROBE_BUSMETER_BYTE_PIPE_H

#include "record_reader.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace busmeter {

// A chunk read from the inner source at a time, and the ring's bytes.
constexpr std::size_t BYTE_PIPE_CHUNK = std::size_t{16} << 10;
constexpr std::size_t BYTE_PIPE_BYTES = std::size_t{256} << 10;
constexpr std::uint64_t PIPE_ENDED = std::uint64_t{1} << 63;

struct byte_pipe {
    byte_source inner;
    bool started;
    bool threaded; // a thread reads ahead; else reads go to inner
    pthread_t thread;
    unsigned char *ring; // BYTE_PIPE_BYTES, allocated, and a chunk to read into
    // Bytes handed over, and at the end PIPE_ENDED with them.
    alignas(64) std::atomic<std::uint64_t> tail;
    std::atomic<bool> stop;
    // Set before the tail that says the end.
    bool failed;
    char error[160];
    alignas(64) std::uint64_t known_head;
    alignas(64) std::atomic<std::uint64_t> head; // bytes taken
    alignas(64) std::uint64_t known_tail;
    std::uint64_t taken;
};

// Readies the pipe over inner, reading nothing: its thread starts at the
// first read, and, when threaded is false or none can be had, each read
// goes to inner.
void set_byte_pipe(byte_pipe *pipe, byte_source inner, bool threaded);

// The source the pipe stands for.
byte_source byte_pipe_source(byte_pipe *pipe);

// Ends the thread (reading no further) and waits for it.
void stop_byte_pipe(byte_pipe *pipe);

} // namespace busmeter

#endif

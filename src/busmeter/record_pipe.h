// busmeter: the records of a log of another format (pcap, pcapng, ASC,
// BLF), read ahead by a thread of their own.
//
// Reading such a log (libpcap's two reads a record, BLF's inflation, ASC's
// text) costs about what counting its frames costs, and neither waits for
// the other: the reader runs in a thread of its own and hands its steps over
// through a fixed ring, in their order, each whole (the frame, its
// interface's name when it changed, its position; or the fault of a bad
// record or of the stop), so that the counting thread sees what it would
// have read itself, step for step. A step is packed in the ring to the
// bytes it has (a classic frame in 40 bytes), written past the cache
// (handover.h): the ring's bytes are what goes from one core to the other.
// The plain way (--reference, or where no thread can be had) reads the same
// steps in the counting thread.
#ifndef ECHOPROBE_BUSMETER_RECORD_PIPE_H
#define ECHOPROBE_BUSMETER_RECORD_PIPE_H

#include "log_reader.h"
#include "options.h"
#include "record_reader.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace busmeter {

// One step of a reader, whole: valid until the next is taken.
struct piped_record {
    source_step step;
    std::uint64_t position; // frame: the reader's position after it; bad, stopped: the fault's
    const char *unit;       // the fault's (bad, stopped)
    log_record record;      // frame: its name points at name
    char name[MAX_NAME + 1];
    char reason[sizeof source_fault::reason]; // bad, stopped
};

// The ring's bytes, handed over (and given back) a quarter of the ring at a
// time: a thread that waits for the other is woken once for so many steps,
// and a wake-up (tens of microseconds before a sleeping thread runs again)
// is a small part of their time. The rings of the logs of a run hold about
// PIPE_MEMORY bytes together, each PIPE_MOST_BYTES at most and
// PIPE_LEAST_BYTES at least.
constexpr std::size_t PIPE_MEMORY = std::size_t{4} << 20;
constexpr std::size_t PIPE_MOST_BYTES = std::size_t{1} << 20;
constexpr std::size_t PIPE_LEAST_BYTES = std::size_t{4} << 10;

// Logs read ahead in a run at most: beyond them, the threads (two or three
// a log) would outnumber the cores, and each log is read in the counting
// thread.
constexpr std::size_t READ_AHEAD_LOGS = 8;

// The ring's bytes for each of so many logs: a power of two, or 0 for none
// (more than READ_AHEAD_LOGS).
std::size_t pipe_bytes_for(std::size_t logs);

struct record_pipe {
    log_reader *reader;
    bool threaded; // the reader runs in thread; else each step is read when taken
    pthread_t thread;
    unsigned char *ring; // allocated, of size bytes (a power of two)
    std::size_t size;
    std::size_t batch;
    // Each index on a cache line of its own, read by the other thread only
    // when its last look falls short, and what each thread keeps to itself
    // on lines of their own: no line goes from core to core at each step.
    alignas(64) std::atomic<std::uint64_t> tail; // bytes of steps handed over
    std::atomic<bool> stop;   // the counting thread ends the reading
    alignas(64) std::uint64_t known_head; // the reader thread's last look at head
    char sent_name[MAX_NAME + 1]; // the last name packed
    std::size_t sent_length;
    alignas(64) std::atomic<std::uint64_t> head; // bytes given back
    alignas(64) std::uint64_t known_tail; // the counting thread's last look at tail
    std::uint64_t taken;      // bytes taken and let go (head lags behind by a batch)
    std::size_t held;         // bytes of the step taken last, let go at the next
    piped_record step;        // the step taken, unpacked
};

// The next step of the reader into *out, read in place.
void read_piped(log_reader *reader, piped_record *out);

// Starts the pipe over reader: in a thread with a ring of bytes (see
// pipe_bytes_for) when threaded and a thread and the ring can be had, else
// read in place.
void start_pipe(record_pipe *pipe, log_reader *reader, bool threaded, std::size_t bytes);

// The reader's next step, valid until the next call or stop_pipe. After
// end or stopped, nothing more is to be taken.
const piped_record &take_piped(record_pipe *pipe);

// Ends the reader's thread (reading no further) and waits for it; after
// it the reader's tallies may be read.
void stop_pipe(record_pipe *pipe);

} // namespace busmeter

#endif

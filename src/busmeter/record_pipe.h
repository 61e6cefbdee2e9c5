// busmeter: the records of a log of another format (pcap, pcapng, ASC,
// BLF), read ahead by a thread of their own.
//
// Reading such a log (libpcap's two reads a record, BLF's inflation, ASC's
// text) costs about what counting its frames costs, and neither waits for
// the other: the reader runs in a thread of its own and hands its records
// over through a fixed ring, in their order, each whole (the frame with its
// interface's name, its position, or the fault of a bad record or of the
// stop), so that the counting thread sees what it would have read itself,
// step for step. The plain way (--reference, or where no thread can be
// had) reads the same records through the same function in the counting
// thread.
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
    union {
        struct {
            log_record record; // its name points at name
            char name[MAX_NAME + 1];
        } frame;
        char reason[sizeof source_fault::reason]; // bad, stopped
    } as;
};

// The next step of the reader into *out, as the pipe's thread reads it.
void read_piped(log_reader *reader, piped_record *out);

// Records in flight: enough that neither thread waits on the other at each
// record, few enough that a run of many logs holds little (about 50 KB a log).
constexpr std::uint32_t PIPE_RECORDS = 256;
// Records handed over, and slots given back, together: a thread that waits
// for the other is woken once for so many, not for each.
constexpr std::uint32_t PIPE_BATCH = 32;

struct record_pipe {
    log_reader *reader;
    bool threaded; // the reader runs in thread; else each step is read when taken
    pthread_t thread;
    // The steps made, and those taken: tail - head of them stand in ring.
    // Each on the cache line of the thread that writes it, read by the
    // other only when its last look falls short.
    alignas(64) std::atomic<std::uint32_t> tail;
    std::uint32_t known_head; // the reader thread's last look at head
    std::atomic<bool> stop;   // the counting thread closes the pipe before the log's end
    alignas(64) std::atomic<std::uint32_t> head;
    std::uint32_t known_tail; // the counting thread's last look at tail
    std::uint32_t taken;      // the steps it took and let go (head lags behind by a batch)
    bool holding;             // the step at taken is taken, to be let go at the next
    piped_record plain;       // the plain way's step
    alignas(64) piped_record ring[PIPE_RECORDS];
};

// Starts the pipe over reader: in a thread when threaded and one can be had.
void start_pipe(record_pipe *pipe, log_reader *reader, bool threaded);

// The reader's next step, valid until the next call or stop_pipe. After
// end or stopped, nothing more is to be taken.
const piped_record &take_piped(record_pipe *pipe);

// Ends the reader's thread (reading no further) and waits for it; after
// it the reader's tallies may be read.
void stop_pipe(record_pipe *pipe);

} // namespace busmeter

#endif

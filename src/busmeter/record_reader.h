// busmeter: what the readers of log formats share. Each reader (pcap,
// pcapng, ASC, BLF) takes a log's bytes from a byte_stream and yields the
// records a compact log's line gives (log_record, log_line.h): a frame with
// its time and the name of its interface, which then take the checks, the
// log's clock and the merge of every source (source.h). What a
// reader passes over on purpose (events, other link types or objects) is
// counted by kind in a skip_tally; what it cannot read is a fault, either of
// one record (reported, counted, and the reading goes on) or of the file
// (the reading stops there, and says where).
#ifndef ECHOPROBE_BUSMETER_RECORD_READER_H
#define ECHOPROBE_BUSMETER_RECORD_READER_H

#include "log_line.h"
#include "options.h"

#include <linux/can.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace busmeter {

// A reader's log_record holds one frame in the kernel's record: a classic
// frame's is its first CAN_MTU bytes (those past them are not set), a CAN FD
// frame's all CANFD_MTU; data bytes past the length are zero. An error frame
// has CAN_ERR_FLAG in its identifier word (its class is not known from every
// format: then none is set) and counts as a frame without bits. A classic
// frame's data length code of 9 to 15 stands in len8_dlc (here __res1) as the
// kernel keeps it, its length being 8. CAN FD frames carry CANFD_BRS and
// CANFD_ESI in flags, nothing else, as the compact form's parser gives them.
// Its name (1 to MAX_NAME bytes) is the reader's, valid until its next call.

// What a reader's next call gave.
enum class source_step {
    frame,   // a record
    bad,     // a record or line that cannot be read: see the reader's fault
    end,     // the log's proper end
    stopped, // the log cannot be read on: see the fault; nothing follows
};

// Where a reader stands and why it gave bad or stopped.
struct source_fault {
    const char *unit;      // "record", "line" or "object"
    std::uint64_t position; // 1 for the first record (line, object) of the log
    char reason[200];
};

// Kinds of records passed over, with their counts: a fixed table of the
// first SKIP_KINDS kinds met, the rest counted together.
constexpr std::size_t SKIP_KINDS = 16;
constexpr std::size_t SKIP_KIND_TEXT = 40;

struct skip_kind {
    char what[SKIP_KIND_TEXT]; // "link type 1", "BLF object type 96", ...
    std::uint64_t count;
};

struct skip_tally {
    skip_kind kinds[SKIP_KINDS];
    std::size_t used;
    std::uint64_t other_kinds; // records of kinds beyond the table
    std::uint64_t total;
};

// A record's frame cleared for the frame read into it: the CAN_MTU bytes of
// a classic frame; clear_fd_data clears the rest for a CAN FD frame.
inline void clear_frame(struct canfd_frame *frame)
{
    std::memset(frame, 0, CAN_MTU);
}

inline void clear_fd_data(struct canfd_frame *frame)
{
    std::memset(frame->data + CAN_MAX_DLEN, 0, CANFD_MAX_DLEN - CAN_MAX_DLEN);
}

// A frame's record of mtu bytes into another.
inline void copy_frame(struct canfd_frame *to, const struct canfd_frame &from, int mtu)
{
    if (mtu == CAN_MTU)
        std::memcpy(to, &from, CAN_MTU);
    else
        *to = from;
}

// A classic frame's len (0 to 8) data bytes from 8 readable bytes at from,
// the rest of its 8 zero: two moves of 8 bytes instead of a copy of len
// bytes, which compilers make a slow string move.
inline void put_classic_data(struct canfd_frame *frame, const unsigned char *from, unsigned len)
{
    static constexpr unsigned char KEEP[CAN_MAX_DLEN + 1][CAN_MAX_DLEN] = {
        {}, {0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    std::uint64_t bytes = 0;
    std::uint64_t keep = 0;
    std::memcpy(&bytes, from, sizeof bytes);
    std::memcpy(&keep, KEEP[len], sizeof keep);
    bytes &= keep;
    std::memcpy(frame->data, &bytes, sizeof bytes);
}

void clear_skips(skip_tally *tally);
// One record of kind what (cut to SKIP_KIND_TEXT - 1 bytes) passed over.
void count_skip(skip_tally *tally, const char *what);

// Sets the fault's reason, printf-style, cut to its room.
void set_fault(source_fault *fault, std::uint64_t position, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// ---------------------------------------------------------------------------
// The bytes of a log, from wherever they come: a file through busmeter's
// input (plain, gzip, xz), or memory in the tests.

struct byte_source {
    // Up to capacity bytes into buf: how many, 0 at the end, -1 on failure.
    long (*read)(void *context, unsigned char *buf, std::size_t capacity);
    // Why the last read failed.
    const char *(*error)(void *context);
    void *context;
};

// A byte source read through a buffer, so that a reader can look at a
// record's bytes in one piece before it takes them. Records longer than the
// buffer are passed over by stream_skip, never held whole.
constexpr std::size_t STREAM_BUFFER = std::size_t{1} << 16;

struct byte_stream {
    byte_source source;
    std::size_t pos; // the bytes not yet taken: buf[pos] to buf[len]
    std::size_t len;
    std::uint64_t taken; // bytes taken before buf[pos]
    bool end;    // the source has no more
    bool failed; // the source failed: see error
    char error[160];
    alignas(8) unsigned char buf[STREAM_BUFFER];
};

void start_stream(byte_stream *stream, byte_source source);

inline std::size_t stream_available(const byte_stream *stream)
{
    return stream->len - stream->pos;
}

// stream_fill when the bytes held are too few.
std::size_t stream_fill_more(byte_stream *stream, std::size_t want);

// Makes want bytes (at most STREAM_BUFFER) stand at buf + pos, reading as
// needed. Returns how many stand there: fewer than want only at the end of
// the source or on its failure. Inline: every record asks it once or twice.
inline std::size_t stream_fill(byte_stream *stream, std::size_t want)
{
    const std::size_t have = stream_available(stream);
    return have >= want ? have : stream_fill_more(stream, want);
}

inline const unsigned char *stream_bytes(const byte_stream *stream)
{
    return stream->buf + stream->pos;
}

// Takes count bytes of those available.
inline void stream_take(byte_stream *stream, std::size_t count)
{
    stream->pos += count;
}

// Where the next byte stands in the whole stream.
inline std::uint64_t stream_offset(const byte_stream *stream)
{
    return stream->taken + stream->pos;
}

// Takes count bytes, reading through those not yet read. False when the
// stream ended or failed first (all it had is taken then).
bool stream_skip(byte_stream *stream, std::uint64_t count);

// Up to capacity bytes, those available first: how many, 0 at the end, -1
// on failure. For a reader that wants the bytes in a buffer of its own.
long stream_read(byte_stream *stream, unsigned char *buf, std::size_t capacity);

// A byte source over bytes in memory (the tests, the fuzz targets).
struct memory_bytes {
    const unsigned char *data;
    std::size_t size;
    std::size_t pos;
};
byte_source memory_source(memory_bytes *bytes);

// A byte source over busmeter's input (input.h): a log's bytes as they are
// or decompressed.
struct input_file;
byte_source input_source(input_file *in);

} // namespace busmeter

#endif

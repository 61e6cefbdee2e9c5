// busmeter: a log of any format that busmeter reads, behind one entry point.
// The format is told from the log's first bytes (log_format.h), then its
// reader takes the same bytes from the start. Compact logs are read by
// log_line.h; here the stream is left standing at their first byte.
#ifndef ECHOPROBE_BUSMETER_LOG_READER_H
#define ECHOPROBE_BUSMETER_LOG_READER_H

#include "asc_reader.h"
#include "blf_reader.h"
#include "log_format.h"
#include "record_reader.h"
#include "pcap_reader.h"
#include "pcapng_reader.h"

namespace busmeter {

struct log_reader {
    log_format format;
    byte_stream stream;
    // The reader of the format, made by open_log_reader (the BLF reader's
    // read-ahead pipe holds atomics, which have constructors).
    union readers {
        readers() {}
        ~readers() {}
        pcap_reader pcap;
        pcapng_reader pcapng;
        asc_reader asc;
        blf_reader blf;
    } as;
};

// Tells the format of the log that source gives (path, or "-", names the
// interfaces of captures) and starts its reader. False, with the reason in
// *why, when the log's header cannot be read; a compact log is no failure:
// format says so, and nothing of it is read but what stands in stream.
bool open_log_reader(log_reader *reader, byte_source source, const char *path,
                     source_fault *why, bool read_ahead = false);

// The next frame of a log other than a compact one.
source_step next_log_record(log_reader *reader, log_record *out);

const skip_tally &log_skips(const log_reader &reader);
const source_fault &log_fault(const log_reader &reader);

// Where the reader stands: the record (line, block, object) last read, in
// the unit of its faults.
std::uint64_t log_position(const log_reader &reader);
const char *log_unit(const log_reader &reader);

// CAN FD frames read without CANFD_FDF (captures only; see can_capture.h).
std::uint64_t log_fd_without_fdf(const log_reader &reader);

void close_log_reader(log_reader *reader);

} // namespace busmeter

#endif

// busmeter: pcap captures, read through libpcap (offline, no privileges):
// its own checks of the file's header and records, its byte order, and the
// timestamps at the file's resolution (microseconds or nanoseconds). The
// frames are those of can_capture.h; the one interface of a pcap file is
// named by can_capture's rule, number 0 (LINUX_SLL2: the packet's index).
//
// libpcap reads a stdio stream; here it is one over the byte_stream
// (fopencookie), so that gzip- and xz-wrapped captures and standard input
// are read as any other, and the bytes read to tell the format are read
// again.
#ifndef ECHOPROBE_BUSMETER_PCAP_READER_H
#define ECHOPROBE_BUSMETER_PCAP_READER_H

#include "can_capture.h"
#include "record_reader.h"

#include <cstdint>
#include <cstdio>

struct pcap;

namespace busmeter {

struct pcap_reader {
    byte_stream *stream;
    std::FILE *file;    // over stream, for libpcap
    struct pcap *pcap;
    int linktype;
    char stem[MAX_NAME + 1];
    char name[MAX_NAME + 1]; // of the last record's interface
    std::size_t name_length; // 0: none made yet
    std::uint32_t name_number;
    std::uint64_t records; // read so far
    bool done;
    // CAN FD frames without CANFD_FDF (see can_capture.h): their BRS may
    // have been lost where the capture was taken.
    std::uint64_t fd_without_fdf;
    skip_tally skips;
    source_fault fault;
};

// Reads the capture's header from stream, which stands at the log's first
// byte. path (or "-") names the interfaces (see can_capture.h). False, with
// the reason in reader->fault (position 0: the file's header), when it is no
// capture that libpcap reads.
bool open_pcap_reader(pcap_reader *reader, byte_stream *stream, const char *path);

// The next frame (see record_reader.h).
source_step next_pcap_record(pcap_reader *reader, log_record *out);

void close_pcap_reader(pcap_reader *reader);

} // namespace busmeter

#endif

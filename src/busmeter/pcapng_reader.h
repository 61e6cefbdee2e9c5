// busmeter: pcapng captures, read here block by block: libpcap (1.10) tells
// neither the interface a packet came on nor the interface's name, and a
// file of several CAN interfaces would be one bus to it.
//
// Every section (its own byte order) and its interface description blocks
// (link type; if_name, if_tsresol and if_tsoffset) are read; enhanced and
// obsolete packet blocks give the frames (can_capture.h), each of its
// interface, its timestamp at that interface's resolution. Simple packet
// blocks, which have no timestamp, are passed over and counted; other blocks
// (names, statistics, custom) are passed over. Interfaces are numbered
// through the whole file, sections after the first going on from the last
// number. Each block is bounded by the length it claims, which must be a
// multiple of 4, at least 12 and repeated at its end; a block longer than
// the stream's buffer is read by its first bytes and passed over whole.
#ifndef ECHOPROBE_BUSMETER_PCAPNG_READER_H
#define ECHOPROBE_BUSMETER_PCAPNG_READER_H

#include "can_capture.h"
#include "record_reader.h"

#include <cstdint>

namespace busmeter {

// Interfaces one section may describe; packets of those beyond are bad.
constexpr std::size_t PCAPNG_INTERFACES = 64;

struct pcapng_interface {
    int linktype;
    bool usable_time; // a resolution that busmeter converts
    bool binary_resolution; // units of 2^-exponent s, else of 10^-exponent s
    unsigned exponent;
    std::int64_t offset_s; // if_tsoffset
    char given[MAX_NAME + 1]; // if_name, when it fits
    std::size_t given_length; // 0: none
    char name[MAX_NAME + 1];  // the name used (see can_capture.h)
    std::size_t name_length;
    std::uint64_t number;     // through the file
};

struct pcapng_reader {
    byte_stream *stream;
    bool big_endian; // the section's byte order
    bool in_section;
    pcapng_interface interfaces[PCAPNG_INTERFACES];
    std::size_t interface_count; // of this section
    std::uint64_t interfaces_before; // described in earlier sections
    std::uint64_t too_many; // interface blocks beyond the table in this section
    char stem[MAX_NAME + 1];
    char sll2_name[MAX_NAME + 1]; // the last LINUX_SLL2 packet's interface
    std::size_t sll2_name_length;
    std::uint32_t sll2_index;     // its index, as the packet names it
    std::uint32_t sll2_interface; // the interface block it came by
    bool sll2_named;
    std::uint64_t blocks; // read so far
    bool done;
    // CAN FD frames without CANFD_FDF (see can_capture.h): their BRS may
    // have been lost where the capture was taken.
    std::uint64_t fd_without_fdf;
    skip_tally skips;
    source_fault fault; // unit "block"
};

// Starts reading at the log's first byte; path names interfaces without a
// name of their own. Reads nothing yet.
void open_pcapng_reader(pcapng_reader *reader, byte_stream *stream, const char *path);

source_step next_pcapng_record(pcapng_reader *reader, log_record *out);

} // namespace busmeter

#endif

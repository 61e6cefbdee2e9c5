// busmeter: the reader of a log's format.

#include "log_reader.h"

#include <cstring>
#include <new>

namespace busmeter {

// Puts one set of calls in front of the pcap, pcapng, ASC and BLF readers. Opening fills the
// stream, tells the format from its first bytes and constructs the matching member of the union;
// the later calls switch on that format to reach the same member. They therefore need an open that
// got past detection, since a stream that fails earlier leaves the format unset and no member
// made. A compact log gets an ASC reader that is constructed but not opened, so that its skips and
// fault can still be asked for.
bool open_log_reader(log_reader *reader, byte_source source, const char *path, source_fault *why,
                     bool read_ahead)
{
    start_stream(&reader->stream, source);
    why->unit = "record";
    why->position = 0;
    why->reason[0] = '\0';
    const std::size_t have = stream_fill(&reader->stream, FORMAT_HEAD);
    if (reader->stream.failed) {
        set_fault(why, 0, "%s", reader->stream.error);
        return false;
    }
    reader->format = detect_log_format(stream_bytes(&reader->stream), have);
    switch (reader->format) {
    case log_format::pcap:
        // The union's own constructor is empty, so the chosen member's lifetime has to begin here,
        // before its open function is given a pointer to it.
        new (&reader->as.pcap) pcap_reader{};
        if (!open_pcap_reader(&reader->as.pcap, &reader->stream, path)) {
            *why = reader->as.pcap.fault;
            return false;
        }
        return true;
    case log_format::pcapng:
        new (&reader->as.pcapng) pcapng_reader{};
        open_pcapng_reader(&reader->as.pcapng, &reader->stream, path);
        return true;
    case log_format::asc:
        new (&reader->as.asc) asc_reader{};
        open_asc_reader(&reader->as.asc, &reader->stream);
        return true;
    case log_format::blf:
        new (&reader->as.blf) blf_reader{};
        if (!open_blf_reader(&reader->as.blf, &reader->stream, read_ahead)) {
            *why = reader->as.blf.fault;
            // The fault lives inside the reader, so it is copied to the caller before the close. A
            // BLF reader that failed to open has thus been closed once already.
            close_blf_reader(&reader->as.blf);
            return false;
        }
        return true;
    case log_format::compact:
        // Nothing read; the tallies asked of it are an ASC reader's, empty.
        new (&reader->as.asc) asc_reader{};
        break;
    }
    return true;
}

// For a compact log this gives end at once and leaves *out untouched; its frames have to be read
// as lines from the stream instead.
source_step next_log_record(log_reader *reader, log_record *out)
{
    switch (reader->format) {
    case log_format::pcap:
        return next_pcap_record(&reader->as.pcap, out);
    case log_format::pcapng:
        return next_pcapng_record(&reader->as.pcapng, out);
    case log_format::asc:
        return next_asc_record(&reader->as.asc, out);
    case log_format::blf:
        return next_blf_record(&reader->as.blf, out);
    case log_format::compact:
        break;
    }
    return source_step::end;
}

// The reference points into the reader and holds only as long as the reader does. ASC and compact
// share the return behind the switch.
const skip_tally &log_skips(const log_reader &reader)
{
    switch (reader.format) {
    case log_format::pcap:
        return reader.as.pcap.skips;
    case log_format::pcapng:
        return reader.as.pcapng.skips;
    case log_format::blf:
        return reader.as.blf.skips;
    case log_format::asc:
    case log_format::compact:
        break;
    }
    return reader.as.asc.skips;
}

const source_fault &log_fault(const log_reader &reader)
{
    switch (reader.format) {
    case log_format::pcap:
        return reader.as.pcap.fault;
    case log_format::pcapng:
        return reader.as.pcapng.fault;
    case log_format::blf:
        return reader.as.blf.fault;
    case log_format::asc:
    case log_format::compact:
        break;
    }
    return reader.as.asc.fault;
}

// What is counted differs by format, so the number means something only together with log_unit: 7
// for a pcapng log is block 7, whatever number of frames those blocks held. A compact log stays at
// 0.
std::uint64_t log_position(const log_reader &reader)
{
    switch (reader.format) {
    case log_format::pcap:
        return reader.as.pcap.records;
    case log_format::pcapng:
        return reader.as.pcapng.blocks;
    case log_format::asc:
        return reader.as.asc.lines;
    case log_format::blf:
        return reader.as.blf.objects_read;
    case log_format::compact:
        break;
    }
    return 0;
}

const char *log_unit(const log_reader &reader)
{
    switch (reader.format) {
    case log_format::pcapng:
        return "block";
    case log_format::asc:
        return "line";
    case log_format::blf:
        return "object";
    case log_format::pcap:
    case log_format::compact:
        break;
    }
    return "record";
}

std::uint64_t log_fd_without_fdf(const log_reader &reader)
{
    if (reader.format == log_format::pcap)
        return reader.as.pcap.fd_without_fdf;
    if (reader.format == log_format::pcapng)
        return reader.as.pcapng.fd_without_fdf;
    return 0;
}

// The union's destructor is empty too, so nothing is released when a log_reader goes out of scope
// without this call.
void close_log_reader(log_reader *reader)
{
    if (reader->format == log_format::pcap)
        close_pcap_reader(&reader->as.pcap);
    else if (reader->format == log_format::blf)
        close_blf_reader(&reader->as.blf);
}

} // namespace busmeter

// busmeter: pcap captures through libpcap.

#include "pcap_reader.h"

#include <pcap/pcap.h>
#include <stdio_ext.h>

#include <cerrno>
#include <cstring>

namespace busmeter {

namespace {

// libpcap's stdio stream over the byte_stream.
ssize_t read_cookie(void *cookie, char *buf, std::size_t size)
{
    const long got = stream_read(static_cast<byte_stream *>(cookie),
                                 reinterpret_cast<unsigned char *>(buf), size);
    if (got < 0) {
        errno = EIO;
        return -1;
    }
    return got;
}

constexpr std::size_t COOKIE_BUFFER = std::size_t{1} << 16;

// libpcap's reason, or the input's own where the input failed under it
// (libpcap only says that a read failed).
void take_reason(pcap_reader *reader, const char *libpcap_reason)
{
    if (reader->stream->failed)
        set_fault(&reader->fault, reader->records + 1, "%s", reader->stream->error);
    else
        set_fault(&reader->fault, reader->records + 1, "%s", libpcap_reason);
}

} // namespace

bool open_pcap_reader(pcap_reader *reader, byte_stream *stream, const char *path)
{
    reader->stream = stream;
    reader->pcap = nullptr;
    reader->linktype = -1;
    reader->records = 0;
    reader->fd_without_fdf = 0;
    reader->done = false;
    reader->name[0] = '\0';
    reader->name_length = 0;
    reader->name_number = 0;
    reader->fault.unit = "record";
    reader->fault.position = 0;
    reader->fault.reason[0] = '\0';
    clear_skips(&reader->skips);
    capture_stem(reader->stem, path);

    const cookie_io_functions_t io{read_cookie, nullptr, nullptr, nullptr};
    reader->file = fopencookie(stream, "r", io);
    if (!reader->file) {
        set_fault(&reader->fault, 0, "fopencookie: %s", std::strerror(errno));
        return false;
    }
    // Fewer, larger reads of the stream than stdio's default; and no lock
    // taken for each of libpcap's two reads a record: the stream is ours.
    (void)std::setvbuf(reader->file, nullptr, _IOFBF, COOKIE_BUFFER);
    (void)__fsetlocking(reader->file, FSETLOCKING_BYCALLER);
    char why[PCAP_ERRBUF_SIZE] = "";
    reader->pcap =
        pcap_fopen_offline_with_tstamp_precision(reader->file, PCAP_TSTAMP_PRECISION_NANO, why);
    if (!reader->pcap) {
        take_reason(reader, why);
        reader->fault.position = 0;
        (void)std::fclose(reader->file);
        reader->file = nullptr;
        return false;
    }
    reader->linktype = pcap_datalink(reader->pcap);
    return true;
}

source_step next_pcap_record(pcap_reader *reader, log_record *out)
{
    while (!reader->done) {
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        const int got = pcap_next_ex(reader->pcap, &header, &data);
        if (got == PCAP_ERROR_BREAK) {
            reader->done = true;
            return source_step::end;
        }
        if (got != 1) {
            reader->done = true;
            take_reason(reader, pcap_geterr(reader->pcap));
            return source_step::stopped;
        }
        ++reader->records;
        capture_frame frame;
        char why[sizeof reader->fault.reason];
        // libpcap gives a cooked capture's identifier word in this host's
        // byte order, whatever the file's.
        const id_order host = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? id_order::big
                                                                     : id_order::little;
        const capture_result result = read_can_capture(reader->linktype, data, header->caplen,
                                                       header->len, host, &frame, why, sizeof why);
        if (result == capture_result::skipped) {
            count_skip(&reader->skips, why);
            continue;
        }
        if (result == capture_result::bad) {
            set_fault(&reader->fault, reader->records, "%s", why);
            return source_step::bad;
        }
        // The file's seconds are 32 bits without a sign; a host's time_t of
        // 32 bits holds them with one.
        const auto seconds = static_cast<std::uint32_t>(header->ts.tv_sec);
        out->time_ns = static_cast<std::int64_t>(seconds) * NS_PER_S +
                       static_cast<std::int64_t>(header->ts.tv_usec);
        // The name is made again only when the interface changes.
        const std::uint32_t number = frame.has_ifindex ? frame.ifindex : 0;
        if (reader->name_length == 0 || number != reader->name_number) {
            reader->name_length =
                capture_interface_name(reader->name, reader->stem, nullptr, 0, number);
            reader->name_number = number;
        }
        out->name = reader->name;
        out->name_length = reader->name_length;
        out->mtu = frame.mtu;
        copy_frame(&out->frame, frame.frame, frame.mtu);
        reader->fd_without_fdf += frame.fd_without_fdf;
        return source_step::frame;
    }
    return source_step::end;
}

void close_pcap_reader(pcap_reader *reader)
{
    // libpcap closes the stdio stream with its own.
    if (reader->pcap)
        pcap_close(reader->pcap);
    reader->pcap = nullptr;
    reader->file = nullptr;
}

} // namespace busmeter

// The helper of bench/run-format-bench.sh: writes a pcap capture, a BLF log
// and a compact log of the same classic frames, and reads each in three
// ways, counting what it read:
//
//   format_bench_helper pcap FRAMES FILE    a capture as libpcap's pcap_dump writes it
//   format_bench_helper compact FRAMES FILE the same frames as busmeter's compact lines,
//                                           named as busmeter names the capture
//                                           frames.pcap's interface (frames.0)
//   format_bench_helper blf FRAMES FILE     a BLF log of CAN_MESSAGE objects in zlib
//                                           containers of 128 KiB, as Vector's tools
//                                           and python-can write them
//   format_bench_helper libpcap FILE        the records through libpcap alone
//   format_bench_helper inflate FILE        the BLF containers inflated by zlib alone
//   format_bench_helper read FILE           the frames through busmeter's readers
//                                           (busmeter's input, plain, gzip or xz)

#include "echoprobe/lib.h"
#include "input.h"
#include "log_reader.h"

#include <pcap/pcap.h>
#include <zlib.h>

#include <linux/can.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Wall-clock time of frame 0 in the pcap and compact files. The start fields in write_blf spell
// out the same moment in UTC, so change both together.
constexpr std::int64_t START_NS = 1700000000000000000;
// A whole number of microseconds (250), so the pcap and compact stamps, which stop at
// microseconds, lose nothing against the nanosecond stamps of the BLF log.
constexpr std::int64_t STEP_NS = 250000; // 4000 frames a second

// The frames: identifiers and data drawn, lengths 0 to 8.
struct can_frame next_frame(std::mt19937_64 &draw)
{
    struct can_frame f = {};
    // One draw supplies three fields from separate bits: bit 0 picks the identifier width, the
    // bits from 1 up give the identifier, and the top 32 give the length. With the data that makes
    // two draws a frame whatever its kind, so the three writers, which all seed with 35, produce
    // the same sequence as long as they take frames only from here.
    const std::uint64_t bits = draw();
    f.can_id = bits & 1 ? CAN_EFF_FLAG | static_cast<canid_t>((bits >> 1) & CAN_EFF_MASK)
                        : static_cast<canid_t>((bits >> 1) & CAN_SFF_MASK);
    f.len = static_cast<__u8>((bits >> 32) % 9);
    const std::uint64_t data = draw();
    // Fills all 8 bytes whatever the length, so bytes past f.len are random as well.
    std::memcpy(f.data, &data, sizeof f.data);
    return f;
}

int write_pcap(std::uint64_t frames, const char *path)
{
    // A handle with no capture behind it; it only gives the dumper its link type and snapshot
    // length.
    pcap_t *dead = pcap_open_dead(DLT_CAN_SOCKETCAN, 65535);
    pcap_dumper_t *dumper = pcap_dump_open(dead, path);
    if (!dumper) {
        std::fprintf(stderr, "%s\n", pcap_geterr(dead));
        return 1;
    }
    std::mt19937_64 draw(35);
    for (std::uint64_t n = 0; n < frames; ++n) {
        const struct can_frame f = next_frame(draw);
        unsigned char record[CAN_MTU];
        std::memcpy(record, &f, sizeof record);
        const std::uint32_t id = f.can_id;
        // Shifting gives the same bytes on any host: identifier 0x123 becomes 00 00 01 23, and the
        // extended flag lands in the top bit of the first byte.
        for (int i = 0; i < 4; ++i) // network byte order
            record[i] = static_cast<unsigned char>(id >> (24 - 8 * i));
        const std::int64_t ns = START_NS + static_cast<std::int64_t>(n) * STEP_NS;
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        header.ts.tv_usec = static_cast<suseconds_t>(ns % 1000000000 / 1000);
        header.caplen = header.len = CAN_MTU;
        // pcap_dump has the signature of a pcap_loop callback, hence the dumper passed as a u_char
        // pointer.
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, record);
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return 0;
}

int write_compact(std::uint64_t frames, const char *path)
{
    std::FILE *out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return 1;
    }
    // The stream uses this buffer until fclose, so it must outlive every write; static storage
    // also keeps the 1 MiB off the stack.
    static char buffer[1 << 20];
    (void)std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    std::mt19937_64 draw(35);
    for (std::uint64_t n = 0; n < frames; ++n) {
        struct can_frame f = next_frame(draw);
        // As the capture holds it: the data bytes past the length are zero there too.
        std::memset(f.data + f.len, 0, sizeof f.data - f.len);
        char text[CANTEXT_COMPACT_FD_SIZE];
        sprint_canframe(text, reinterpret_cast<struct canfd_frame *>(&f), 0, CAN_MAX_DLEN);
        const std::int64_t ns = START_NS + static_cast<std::int64_t>(n) * STEP_NS;
        // Frame 1 is 250000 ns after the start and prints as (1700000000.000250).
        std::fprintf(out, "(%" PRId64 ".%06" PRId64 ") frames.0 %s\n", ns / 1000000000,
                     ns % 1000000000 / 1000, text);
    }
    // fclose writes out what is still buffered, so its result belongs in the status.
    return std::fclose(out) == 0 ? 0 : 1;
}

// Appends the low bytes of v, least significant first: 144 in 4 bytes is 90 00 00 00. At most 8
// bytes, since a wider shift of a 64-bit value is undefined.
void put_le(std::string *out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>(v >> (8 * i)));
}

void write_container(std::FILE *out, const std::string &objects)
{
    // size goes into compress2 as the capacity of data and comes back as the compressed length,
    // which the header and the fwrite below rely on.
    uLongf size = compressBound(static_cast<uLong>(objects.size()));
    std::vector<Bytef> data(size);
    compress2(data.data(), &size, reinterpret_cast<const Bytef *>(objects.data()),
              static_cast<uLong>(objects.size()), Z_DEFAULT_COMPRESSION);
    std::string header = "LOBJ";
    // The header built here is 32 bytes long and is counted in the object's size; inflate_blf
    // subtracts the same 32 to find the compressed length.
    const std::uint64_t object_size = 32 + size;
    put_le(&header, 16, 2);
    put_le(&header, 1, 2);
    put_le(&header, object_size, 4);
    put_le(&header, 10, 4); // LOG_CONTAINER
    put_le(&header, 2, 2);  // zlib
    put_le(&header, 0, 6);
    // The length before compression, unlike object_size.
    put_le(&header, objects.size(), 4);
    put_le(&header, 0, 4);
    std::fwrite(header.data(), 1, header.size(), out);
    std::fwrite(data.data(), 1, size, out);
    static const char padding[4] = {};
    // The padding is object_size % 4 bytes, not the number that would round up to a multiple of 4:
    // a size of 1003 is followed by 3 bytes. inflate_blf skips by the same formula, so the two
    // must change together.
    std::fwrite(padding, 1, object_size % 4, out);
}

int write_blf(std::uint64_t frames, const char *path)
{
    std::FILE *out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return 1;
    }
    std::string header = "LOGG";
    put_le(&header, 144, 4);
    header.resize(40, '\0');
    // Year, month, weekday (2 is Tuesday), day, hour, minute, second, millisecond. Object times
    // count from this moment.
    const std::uint16_t start[] = {2023, 11, 2, 14, 22, 13, 20, 0};
    for (std::uint16_t field : start)
        put_le(&header, field, 2);
    header.resize(144, '\0');
    std::fwrite(header.data(), 1, header.size(), out);
    constexpr std::size_t CONTAINER = std::size_t{128} * 1024;
    std::string objects;
    std::mt19937_64 draw(35);
    for (std::uint64_t n = 0; n < frames; ++n) {
        const struct can_frame f = next_frame(draw);
        std::string object = "LOBJ";
        put_le(&object, 32, 2);
        put_le(&object, 1, 2);
        // 32 bytes of header and 16 of payload. All 8 data bytes are stored whatever the length,
        // so every object has this size.
        put_le(&object, 48, 4);
        put_le(&object, 1, 4); // CAN_MESSAGE
        put_le(&object, 2, 4); // TIME_ONE_NANS
        put_le(&object, 0, 4);
        // Relative to the start time in the file header, so START_NS is not added.
        put_le(&object, n * STEP_NS, 8);
        put_le(&object, 1, 2); // channel
        object.push_back('\0');
        object.push_back(static_cast<char>(f.len));
        put_le(&object, (f.can_id & CAN_EFF_FLAG ? 0x80000000u : 0) | (f.can_id & CAN_EFF_MASK), 4);
        object.append(reinterpret_cast<const char *>(f.data), 8);
        objects += object;
        // Objects run on from one container into the next, as the writers cut them.
        if (objects.size() >= CONTAINER) {
            // 131072 is not a multiple of 48: the first container ends 32 bytes into object 2731,
            // and its other 16 bytes open the next. One cut per frame is enough, as each pass adds
            // only 48 bytes.
            write_container(out, objects.substr(0, CONTAINER));
            objects.erase(0, CONTAINER);
        }
    }
    if (!objects.empty())
        write_container(out, objects);
    return std::fclose(out) == 0 ? 0 : 1;
}

int read_libpcap(const char *path)
{
    char why[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(path, why);
    if (!p) {
        std::fprintf(stderr, "%s\n", why);
        return 1;
    }
    std::uint64_t records = 0;
    std::uint64_t sum = 0;
    pcap_pkthdr *header;
    const u_char *data;
    while (pcap_next_ex(p, &header, &data) == 1) {
        ++records;
        // Touches both the data and the header of each record. Byte 3 is the low byte of the
        // identifier in the captures write_pcap makes. Both pointers belong to libpcap and hold
        // only until the next call.
        sum += data[3] + static_cast<std::uint64_t>(header->ts.tv_usec);
    }
    pcap_close(p);
    std::printf("%" PRIu64 " records (%" PRIu64 ")\n", records, sum);
    return 0;
}

// Walks the containers without looking at the objects inside, so the time is that of file reading
// and zlib. It starts at 144, the length of the file header write_blf writes.
int inflate_blf(const char *path)
{
    std::FILE *in = std::fopen(path, "rb");
    if (!in || std::fseek(in, 144, SEEK_SET) != 0) {
        std::perror(path);
        return 1;
    }
    std::vector<unsigned char> compressed;
    std::vector<unsigned char> inflated(1 << 20);
    std::uint64_t bytes = 0;
    unsigned char header[32];
    while (std::fread(header, 1, sizeof header, in) == sizeof header) {
        std::uint32_t size;
        // Offset 8 holds the object size, copied in host byte order, which matches the file on a
        // little-endian machine.
        std::memcpy(&size, header + 8, 4);
        compressed.resize(size - 32);
        if (std::fread(compressed.data(), 1, compressed.size(), in) != compressed.size())
            return 1;
        if (std::fseek(in, size % 4, SEEK_CUR) != 0)
            return 1;
        // uncompress overwrites out with the inflated length, so the capacity has to be set again
        // for each container. One that inflates to more than 1 MiB ends the run with status 1.
        uLongf out = static_cast<uLongf>(inflated.size());
        if (uncompress(inflated.data(), &out, compressed.data(),
                       static_cast<uLong>(compressed.size())) != Z_OK)
            return 1;
        bytes += out;
    }
    (void)std::fclose(in);
    std::printf("%" PRIu64 " bytes inflated\n", bytes);
    return 0;
}

int read_frames(const char *path)
{
    using namespace busmeter;
    static input_file in;
    static log_reader reader;
    if (!open_input(&in, path)) {
        std::fprintf(stderr, "%s: %s\n", path, in.error);
        return 1;
    }
    source_fault why{};
    // The reader draws on the open input, so it is opened second and closed first.
    if (!open_log_reader(&reader, input_source(&in), path, &why)) {
        std::fprintf(stderr, "%s: %s\n", path, why.reason);
        return 1;
    }
    std::uint64_t frames = 0;
    std::uint64_t sum = 0;
    log_record record;
    source_step step;
    // Steps other than a frame, the end or a stop are passed over uncounted.
    while ((step = next_log_record(&reader, &record)) != source_step::end &&
           step != source_step::stopped)
        if (step == source_step::frame) {
            ++frames;
            // Unsigned, so it may wrap: with times near START_NS, 11 frames already pass 2^64.
            sum += record.frame.can_id + static_cast<std::uint64_t>(record.time_ns);
        }
    close_log_reader(&reader);
    close_input(&in);
    std::printf("%" PRIu64 " frames (%" PRIu64 ")\n", frames, sum);
    // The loop leaves step at end or stopped; totals are printed for both, but only end counts as
    // success.
    return step == source_step::end ? 0 : 1;
}

} // namespace

// The writing modes take a frame count and a file, the reading modes a file alone. Status 1 is a
// failed run, 2 a usage error.
int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "pcap") == 0)
        return write_pcap(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "compact") == 0)
        return write_compact(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "blf") == 0)
        return write_blf(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "libpcap") == 0)
        return read_libpcap(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "inflate") == 0)
        return inflate_blf(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0)
        return read_frames(argv[2]);
    std::fprintf(stderr, "usage: format_bench_helper pcap|compact|blf FRAMES FILE\n"
                         "       format_bench_helper libpcap|inflate|read FILE\n");
    return 2;
}

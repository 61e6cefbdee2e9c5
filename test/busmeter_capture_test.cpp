// busmeter's readers of packet captures: pcap files written by libpcap
// itself (pcap_dump, the writer tcpdump uses) and pcapng files built here
// block by block as the pcapng format lays them out; the frames in them are
// SocketCAN's records as the CAN_SOCKETCAN and Linux cooked link types lay
// them out. What each reader gives is compared with the frames in compact
// form.

#include "input.h"
#include "support/source_reading.h"

#include <gtest/gtest.h>

#include <pcap/pcap.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace busmeter;

namespace {

// The process id keeps test processes that run at the same time off each other's files. Within one
// process the same name gives the same path, so the callers remove the file once they are done
// with it.
std::string scratch_path(const char *name)
{
    return testing::TempDir() + "busmeter_capture_" + std::to_string(getpid()) + "_" + name;
}

// The highest byte goes first, whatever the host's order: 0x123 becomes 00 00 01 23.
void put_be32(std::string *out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>(v >> shift));
}

// The lowest byte goes first: 0x123 becomes 23 01 00 00.
void put_le32(std::string *out, std::uint32_t v)
{
    for (int shift = 0; shift <= 24; shift += 8)
        out->push_back(static_cast<char>(v >> shift));
}

// 280 is 0x0118 and becomes 01 18.
void put_be16(std::string *out, std::uint16_t v)
{
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v));
}

// A frame's record as SocketCAN gives it (16 bytes classic, 72 FD), its
// identifier word in network byte order or in little-endian order.
std::string socketcan_record(const seen_frame &f, bool big_endian = true)
{
    std::string out;
    if (big_endian)
        put_be32(&out, f.frame.can_id);
    else
        put_le32(&out, f.frame.can_id);
    // The length stands at byte 4, behind the identifier word, and the flags at byte 5; the tests
    // below that damage a record rely on these places.
    out.push_back(static_cast<char>(f.frame.len));
    out.push_back(static_cast<char>(f.mtu == CANFD_MTU ? f.frame.flags : 0));
    out.append(2, '\0');
    // The whole data area is written whatever the frame's length: 8 + 8 bytes for a classic frame,
    // remote ones included, and 8 + 64 for CAN FD. A reader tells the two apart by the record's
    // size and not by the length byte.
    const std::size_t room = f.mtu == CANFD_MTU ? CANFD_MAX_DLEN : CAN_MAX_DLEN;
    out.append(reinterpret_cast<const char *>(f.frame.data), room);
    return out;
}

// Linux cooked headers (LINUX_SLL: 16 bytes; LINUX_SLL2: 20) for a CAN frame.
std::string sll_header(std::uint16_t protocol)
{
    // The cooked header's own fields are big-endian in any capture; only the identifier word
    // behind it follows the host's order. The protocol stands last, at bytes 14 and 15.
    std::string out;
    put_be16(&out, 0);   // packet type
    put_be16(&out, 280); // ARPHRD_CAN
    put_be16(&out, 0);   // address length
    out.append(8, '\0');
    put_be16(&out, protocol);
    return out;
}

// Here the protocol stands first and the header carries the interface's index, from which the
// reader makes the name, such as trip.4 for index 4.
std::string sll2_header(std::uint16_t protocol, std::uint32_t ifindex)
{
    std::string out;
    put_be16(&out, protocol);
    put_be16(&out, 0);
    put_be32(&out, ifindex);
    put_be16(&out, 280);
    out.append(2, '\0'); // packet type, address length
    out.append(8, '\0');
    return out;
}

struct packet {
    std::int64_t time_ns;
    std::string bytes;
    // A length above the size of bytes makes a record that looks cut by the snapshot length.
    std::uint32_t length; // on the wire; 0: the bytes'
};

// A pcap file as libpcap writes it (this host's byte order).
std::string libpcap_file(int linktype, const std::vector<packet> &packets, bool nano = false,
                         int snaplen = 65535)
{
    // A dead handle has no device behind it; it only gives the dumper the link type, snapshot
    // length and precision for the file's header.
    pcap_t *dead = pcap_open_dead_with_tstamp_precision(
        linktype, snaplen, nano ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
    const std::string path = scratch_path("dump.pcap");
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    EXPECT_NE(dumper, nullptr) << pcap_geterr(dead);
    for (const packet &p : packets) {
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(p.time_ns / NS_PER_S);
        // With nanosecond precision libpcap takes tv_usec as nanoseconds. A time ending in
        // .000001789 gives 1789 here, and 1 in a microsecond file, where the 789 is lost.
        header.ts.tv_usec = static_cast<suseconds_t>(nano ? p.time_ns % NS_PER_S
                                                          : p.time_ns % NS_PER_S / 1000);
        header.caplen = static_cast<bpf_u_int32>(p.bytes.size());
        header.len = p.length ? p.length : static_cast<bpf_u_int32>(p.bytes.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header,
                  reinterpret_cast<const u_char *>(p.bytes.data()));
    }
    // Closing the dumper writes out what is still buffered, so the file must not be read back
    // before this.
    pcap_dump_close(dumper);
    pcap_close(dead);
    std::string bytes = file_bytes(path);
    (void)std::remove(path.c_str());
    return bytes;
}

// The same file in the other byte order: the header's and every record
// header's fields turned round, the packets' bytes as they are.
std::string swapped(const std::string &file)
{
    std::string out = file;
    // Turns one field of width bytes round in place, by one exchange for 2 bytes and two for 4.
    auto swap = [&out](std::size_t at, std::size_t width) {
        for (std::size_t i = 0; i < width / 2; ++i)
            std::swap(out[at + i], out[at + width - 1 - i]);
    };
    // The file header is a magic of 4 bytes, two version numbers of 2 each and four words of 4, 24
    // bytes in all; the first record begins right behind it.
    swap(0, 4);
    swap(4, 2);
    swap(6, 2);
    for (std::size_t at = 8; at < 24; at += 4)
        swap(at, 4);
    std::size_t at = 24;
    while (at + 16 <= out.size()) {
        std::uint32_t caplen = 0;
        // The captured length is taken from the unchanged input, where it is still in this host's
        // order. From out it would be right only before the swap below, and a turned length would
        // send at to the wrong place.
        std::memcpy(&caplen, file.data() + at + 8, 4);
        for (std::size_t field = 0; field < 16; field += 4)
            swap(at + field, 4);
        at += 16 + caplen;
    }
    return out;
}

// The first byte in memory of a 16-bit 1 is 1 only where the low byte comes first.
bool little_endian_host()
{
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// One frame each of the kinds classic, extended, remote, CAN FD with BRS, with both flags and with
// 64 data bytes, and error. The times have no digits below a microsecond, so that a microsecond
// capture holds them whole. trip.0 is the name the first interface gets from a file called
// trip.pcap.
const char *const kinds_of_frames[] = {
    "(1700000000.000001) trip.0 123#DEADBEEF",
    "(1700000000.250000) trip.0 18DAF110#0102",
    "(1700000000.500000) trip.0 100#R4",
    "(1700000000.750000) trip.0 321##1000102030405060708090A0B",
    "(1700000001.000000) trip.0 7FF##300",
    "(1700000001.250000) trip.0 1FFFFFFF##2000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F",
    "(1700000001.500000) trip.0 20000004#0002000000000000",
};

std::vector<seen_frame> frames_of(const std::vector<const char *> &lines)
{
    std::vector<seen_frame> out;
    out.reserve(lines.size());
    for (const char *line : lines)
        out.push_back(compact_frame(line));
    return out;
}

// The array gives its own bounds, so a line added to it is covered by each test that calls this.
std::vector<seen_frame> every_kind()
{
    return frames_of({std::begin(kinds_of_frames), std::end(kinds_of_frames)});
}

// Beyond the frames themselves the reading must have come to its end without a bad record. The
// size is asserted before the loop, which indexes got.frames by the size of want.
void expect_frames(const log_read &got, const std::vector<seen_frame> &want)
{
    EXPECT_TRUE(got.opened) << got.reason;
    EXPECT_EQ(got.last, source_step::end) << got.reason;
    EXPECT_TRUE(got.bad.empty()) << (got.bad.empty() ? "" : got.bad.front());
    ASSERT_EQ(got.frames.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(same_frame(got.frames[i], want[i])) << "frame " << i;
}

// Puts the same link-layer header in front of each record; big_endian is the order of the
// identifier word alone. The length 0 lets libpcap_file use the packet's own size.
std::vector<packet> socketcan_packets(const std::vector<seen_frame> &frames,
                                      const std::string &header = "", bool big_endian = true)
{
    std::vector<packet> out;
    out.reserve(frames.size());
    for (const seen_frame &f : frames)
        out.push_back(packet{f.time_ns, header + socketcan_record(f, big_endian), 0});
    return out;
}

TEST(PcapReader, GivesEveryKindOfFrameOfASocketCanCapture)
{
    const std::vector<seen_frame> want = every_kind();
    const std::string file = libpcap_file(LINKTYPE_CAN_SOCKETCAN, socketcan_packets(want));
    // The directory in this path must not get into the names: the frames expected are still from
    // trip.0.
    const log_read got = read_log(file, "/captures/trip.pcap");
    EXPECT_EQ(got.format, log_format::pcap);
    expect_frames(got, want);
}

TEST(PcapReader, TakesNanosecondsAndTheOtherByteOrder)
{
    std::vector<seen_frame> want = every_kind();
    // These 789 ns get through only if both the writer and the reader keep nanoseconds; cut to
    // microseconds, the first frame's time would differ.
    want[0].time_ns += 789; // 1700000000.000001789
    const std::string file = libpcap_file(LINKTYPE_CAN_SOCKETCAN, socketcan_packets(want), true);
    expect_frames(read_log(file, "trip.pcap"), want);
    expect_frames(read_log(swapped(file), "trip.pcap"), want);
}

// A cooked capture's identifier word stands in the byte order of the host
// that captured, which is the file's.
TEST(PcapReader, ReadsCookedCapturesInTheFilesByteOrder)
{
    const std::vector<seen_frame> want = every_kind();
    std::vector<packet> packets;
    std::vector<packet> other_order;
    for (const seen_frame &f : want) {
        // 0x000C is the cooked protocol number of classic CAN frames, 0x000D that of CAN FD.
        const std::string sll = sll_header(f.mtu == CANFD_MTU ? 0x000D : 0x000C);
        // The first list has its identifier words in this host's order, the order of the file
        // libpcap writes here.
        packets.push_back(packet{f.time_ns, sll + socketcan_record(f, !little_endian_host()), 0});
        // swapped() turns the headers round but leaves the packets' bytes alone, so these
        // identifier words are written in the other order from the start, to agree with the file
        // once it is swapped.
        other_order.push_back(packet{f.time_ns, sll + socketcan_record(f, little_endian_host()), 0});
    }
    expect_frames(read_log(libpcap_file(LINKTYPE_LINUX_SLL, packets), "trip.pcap"), want);
    expect_frames(read_log(swapped(libpcap_file(LINKTYPE_LINUX_SLL, other_order)), "trip.pcap"),
                  want);
}

TEST(PcapReader, NamesTheInterfacesOfALinuxSll2CaptureByTheirIndex)
{
    // Index 4 comes back after 5, so the name has to follow each packet's own header and not the
    // order in which the interfaces appear.
    std::vector<seen_frame> want = frames_of({"(1700000000.1) trip.4 123#01",
                                              "(1700000000.2) trip.5 124#02",
                                              "(1700000000.3) trip.4 125#03"});
    std::vector<packet> packets;
    packets.reserve(want.size());
    for (const seen_frame &f : want)
        packets.push_back(packet{f.time_ns,
                                 sll2_header(0x000C, f.name == "trip.4" ? 4 : 5) +
                                     socketcan_record(f, !little_endian_host()),
                                 0});
    expect_frames(read_log(libpcap_file(LINKTYPE_LINUX_SLL2, packets), "trip.pcap"), want);
}

TEST(PcapReader, PassesOverOtherLinkTypesAndProtocolsAndCountsThem)
{
    const std::vector<seen_frame> frames = every_kind();
    // The bytes are good CAN records; only the link type says Ethernet. None may be taken for a
    // frame, and each is counted.
    const log_read ethernet =
        read_log(libpcap_file(DLT_EN10MB, socketcan_packets(frames)), "trip.pcap");
    EXPECT_TRUE(ethernet.frames.empty());
    EXPECT_EQ(skipped(ethernet.skips, "link type 1 (EN10MB)"), frames.size());

    // One classic frame stands ahead of an IPv4 packet (0x0800) and a CAN XL one (0x000E). The two
    // are counted under different names, and neither is reported as bad.
    std::vector<packet> mixed = socketcan_packets({frames[0]}, sll_header(0x000C), !little_endian_host());
    mixed.push_back(packet{1, sll_header(0x0800) + std::string(20, 'x'), 0});
    mixed.push_back(packet{2, sll_header(0x000E) + std::string(20, 'x'), 0});
    const log_read cooked = read_log(libpcap_file(LINKTYPE_LINUX_SLL, mixed), "trip.pcap");
    EXPECT_EQ(cooked.frames.size(), 1u);
    EXPECT_EQ(skipped(cooked.skips, "Linux cooked protocol 0x0800"), 1u);
    EXPECT_EQ(skipped(cooked.skips, "CAN XL frame"), 1u);

    std::string xl = socketcan_record(frames[0]);
    // Byte 4 is the length of a classic or CAN FD frame, but in CAN XL it holds flags. Under the
    // CAN_SOCKETCAN link type no protocol number stands ahead of the record, so this bit is what
    // tells the frame's kind.
    xl[4] = static_cast<char>(0x80); // CANXL_XLF
    const log_read socketcan =
        read_log(libpcap_file(LINKTYPE_CAN_SOCKETCAN, {packet{1, xl, 0}}), "trip.pcap");
    EXPECT_TRUE(socketcan.frames.empty());
    EXPECT_EQ(skipped(socketcan.skips, "CAN XL frame"), 1u);
}

// Records that cannot be frames are reported by their number, and the
// records after them read.
TEST(PcapReader, ReportsRecordsThatCannotBeFramesAndReadsOn)
{
    const seen_frame classic = compact_frame("(1.0) trip.0 123#11223344");
    const seen_frame fd = compact_frame("(1.0) trip.0 123##0000102030405060708090A0B");
    std::string long_classic = socketcan_record(classic);
    // One more than a classic frame can carry.
    long_classic[4] = 9;
    std::string odd_fd = socketcan_record(fd);
    // CAN FD lengths go from 8 to 12 and then to 16, so 13 fits none.
    odd_fd[4] = 13;
    std::string remote_fd = socketcan_record(fd);
    // The identifier word is big-endian here, so byte 0 holds its three flag bits. CAN FD has no
    // remote frames.
    remote_fd[0] = static_cast<char>(0x40); // CAN_RTR_FLAG
    const std::string good = socketcan_record(classic);
    // The fourth packet keeps 12 bytes of a record that was 72 on the wire, so it is reported as
    // cut by the snapshot length, while the first, with 3 bytes both captured and on the wire, is
    // simply too short. The times are whole microseconds, which this file can hold.
    const std::vector<packet> packets = {
        {1000, "abc", 0},
        {2000, long_classic, 0},
        {3000, odd_fd, 0},
        {4000, socketcan_record(fd).substr(0, 12), CANFD_MTU},
        {5000, remote_fd, 0},
        {6000, good, 0},
    };
    const log_read got = read_log(libpcap_file(LINKTYPE_CAN_SOCKETCAN, packets), "trip.pcap");
    EXPECT_EQ(got.last, source_step::end);
    ASSERT_EQ(got.frames.size(), 1u);
    // The time shows that the frame read is the sixth record and not one of the damaged ones.
    EXPECT_EQ(got.frames[0].time_ns, 6000);
    const std::vector<std::string> want = {
        "1: a record of 3 bytes, shorter than a frame's header",
        "2: a classic frame of length 9",
        "3: a CAN FD frame of length 13",
        "4: a record cut to 12 bytes by the capture's snapshot length",
        "5: a CAN FD frame with the remote flag",
    };
    EXPECT_EQ(got.bad, want);
}

TEST(PcapReader, SaysAtWhichRecordATruncatedCaptureStops)
{
    const std::vector<seen_frame> frames = every_kind();
    const std::string file = libpcap_file(LINKTYPE_CAN_SOCKETCAN, socketcan_packets(frames));
    // Header, two records of 16 + 16 bytes, and 10 bytes of the third.
    const log_read got = read_log(file.substr(0, 24 + 2 * 32 + 10), "trip.pcap");
    EXPECT_EQ(got.frames.size(), 2u);
    EXPECT_EQ(got.last, source_step::stopped);
    // The position is the number of the record that could not be read. The 10 bytes left of it do
    // not even fill its 16-byte header.
    EXPECT_EQ(got.position, 3u);
    EXPECT_NE(got.reason.find("truncated"), std::string::npos) << got.reason;

    // The file header takes 24 bytes, so with 20 the opening itself fails. The reason is only
    // checked not to be empty, which leaves its wording free.
    const log_read header = read_log(file.substr(0, 20), "trip.pcap");
    EXPECT_FALSE(header.opened);
    EXPECT_EQ(header.position, 0u);
    EXPECT_FALSE(header.reason.empty());
}

std::string gzip(const std::string &bytes)
{
    z_stream z{};
    // The 16 added to MAX_WBITS asks zlib for a gzip header and trailer in place of its own.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The room must hold the whole output at once: deflate is called a single time with Z_FINISH,
    // and it gives Z_STREAM_END only if everything fitted.
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// busmeter's input (input.h) decompresses on the way to libpcap: the
// format is told from the decompressed bytes, and a fault of the
// compression is the reason the reading stops.
log_read read_file(const std::string &bytes)
{
    const std::string path = scratch_path("capture.pcap.gz");
    std::FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    EXPECT_EQ(std::fclose(f), 0);
    static input_file in;
    log_read out;
    EXPECT_TRUE(open_input(&in, path.c_str())) << in.error;
    log_reader &reader = shared_reader();
    source_fault why{};
    out.opened = open_log_reader(&reader, input_source(&in), "capture.pcap.gz", &why);
    out.format = reader.format;
    // Runs until a step is neither a frame nor a bad record. The reason and position are set anew
    // at each step that gives no frame, so in the end they are those of the last one.
    for (;;) {
        log_record record{};
        const source_step step = next_log_record(&reader, &record);
        if (step == source_step::frame) {
            // The name is taken by its length and not up to a closing zero, and copied into the
            // string, so it does not depend on record, which is new in each round.
            out.frames.push_back(seen_frame{record.time_ns,
                                            std::string(record.name, record.name_length),
                                            record.mtu, record.frame});
            continue;
        }
        out.last = step;
        out.reason = log_fault(reader).reason;
        out.position = log_fault(reader).position;
        if (step != source_step::bad)
            break;
    }
    // The reader draws its bytes from the input, so it is closed first.
    close_log_reader(&reader);
    close_input(&in);
    (void)std::remove(path.c_str());
    return out;
}

TEST(PcapReader, ReadsACaptureThroughGzip)
{
    std::vector<seen_frame> want;
    // 5000 records of 32 bytes make about 160 kB, which takes many reads through the decompressor.
    // Time and first byte change from frame to frame, so a block lost or given twice would show.
    for (int i = 0; i < 5000; ++i) {
        seen_frame f = compact_frame("(1700000000.0) capture.0 123#0011223344556677");
        f.time_ns += std::int64_t{i} * 1000;
        f.frame.data[0] = static_cast<unsigned char>(i);
        want.push_back(f);
    }
    const std::string file = libpcap_file(LINKTYPE_CAN_SOCKETCAN, socketcan_packets(want));
    const log_read got = read_file(gzip(file));
    EXPECT_EQ(got.format, log_format::pcap);
    expect_frames(got, want);

    std::string corrupt = gzip(file);
    // A gzip file ends in 8 bytes, the CRC and then the length, 4 each; the sixth byte from the
    // end lies in the CRC. The compressed data stay whole, and the fault can come to light only at
    // their end.
    corrupt[corrupt.size() - 6] = static_cast<char>(corrupt[corrupt.size() - 6] ^ 0x55); // CRC
    const log_read broken = read_file(corrupt);
    EXPECT_EQ(broken.last, source_step::stopped);
    // How many frames come out ahead of the fault depends on the buffering, so only the upper
    // bound is fixed.
    EXPECT_LE(broken.frames.size(), want.size());
    EXPECT_NE(broken.reason.find("gzip"), std::string::npos) << broken.reason;
}

// ---------------------------------------------------------------------------
// pcapng, block by block.

struct pcapng_writer {
    // The byte order of all that is written from now on. A test may change it between sections,
    // but not within one, since a section has a single order.
    bool big_endian = false;
    std::string bytes;

    void u16(std::string *out, std::uint16_t v) const
    {
        if (big_endian)
            put_be16(out, v);
        else {
            out->push_back(static_cast<char>(v));
            out->push_back(static_cast<char>(v >> 8));
        }
    }
    void u32(std::string *out, std::uint32_t v) const
    {
        if (big_endian)
            put_be32(out, v);
        else
            put_le32(out, v);
    }
    // The body is padded to a multiple of 4, and the length counts it together with the 12 bytes
    // of type, length and closing length: a body of 5 bytes becomes 8 and the block 20. The length
    // stands at both ends, and a reader can check one against the other.
    void block(std::uint32_t type, std::string body)
    {
        body.append((4 - body.size() % 4) % 4, '\0');
        const auto length = static_cast<std::uint32_t>(body.size() + 12);
        u32(&bytes, type);
        u32(&bytes, length);
        bytes += body;
        u32(&bytes, length);
    }
    // The size written is that of the value alone; the padding behind it is not counted. A value
    // of 1 byte, such as the resolution, is followed by 3 zeros.
    void option(std::string *body, std::uint16_t code, const std::string &value) const
    {
        u16(body, code);
        u16(body, static_cast<std::uint16_t>(value.size()));
        *body += value;
        body->append((4 - value.size() % 4) % 4, '\0');
    }
    void section()
    {
        std::string body;
        // A reader learns the section's byte order from how this magic reads. The block type below
        // is the same from either end, so it is recognised before the order is known.
        u32(&body, 0x1A2B3C4D);
        u16(&body, 1);
        u16(&body, 0);
        body.append(8, '\xFF'); // section length unknown
        block(0x0A0D0D0A, body);
    }
    // Options are written only if asked for: 2 is the name, 9 the timestamp resolution, 14 an
    // offset in seconds, and 0 closes the list. Without a resolution the format's default is
    // microseconds. Packets refer to interfaces by their place within the section, from 0.
    void interface(std::uint16_t linktype, const char *name = nullptr, int resolution = -1,
                   std::int64_t offset_s = 0)
    {
        std::string body;
        u16(&body, linktype);
        u16(&body, 0);
        u32(&body, 262144);
        if (name)
            option(&body, 2, name);
        if (resolution >= 0)
            option(&body, 9, std::string(1, static_cast<char>(resolution)));
        if (offset_s != 0) {
            std::string value;
            // The offset is a 64-bit number in the section's byte order, written as two words: the
            // high half goes first in a big-endian section and the low half in a little-endian
            // one.
            u32(&value, static_cast<std::uint32_t>(big_endian ? offset_s >> 32 : offset_s));
            u32(&value, static_cast<std::uint32_t>(big_endian ? offset_s : offset_s >> 32));
            option(&body, 14, value);
        }
        option(&body, 0, "");
        block(1, body);
    }
    void packet(std::uint32_t interface, std::uint64_t units, const std::string &data,
                std::uint32_t length = 0)
    {
        std::string body;
        u32(&body, interface);
        // A packet's time, unlike the offset above, is two separate words, the high one first in
        // both byte orders. It counts units of the interface's resolution.
        u32(&body, static_cast<std::uint32_t>(units >> 32));
        u32(&body, static_cast<std::uint32_t>(units));
        u32(&body, static_cast<std::uint32_t>(data.size()));
        u32(&body, length ? length : static_cast<std::uint32_t>(data.size()));
        body += data;
        block(6, body);
    }
};

TEST(PcapngReader, NamesInterfacesByTheirBlocksAndTimesThemAtTheirResolution)
{
    const std::vector<seen_frame> want =
        frames_of({"(1700000000.000000001) can0 123#DEADBEEF",
                   "(1700000000.000002) trip.1 18DAF110##100",
                   "(1700000100.5) trip.2 100#R2",
                   "(1700000000.25) can0 7FF#"});
    pcapng_writer w;
    w.section();
    w.interface(LINKTYPE_CAN_SOCKETCAN, "can0", 9);
    w.interface(LINKTYPE_CAN_SOCKETCAN);      // microseconds, no name
    // The top bit of the resolution makes it a power of two, so 0x80 | 10 is 1/1024 s. The offset
    // of 100 s is added to each time of this interface.
    w.interface(LINKTYPE_CAN_SOCKETCAN, "", 0x80 | 10, 100); // 2^-10 s, 100 s on
    w.block(4, std::string(8, '\0'));         // a name resolution block
    // The same moment is a different number on each interface: here the units are nanoseconds, in
    // the next packet microseconds.
    w.packet(0, 1700000000000000001u, socketcan_record(want[0]));
    w.packet(1, 1700000000000002u, socketcan_record(want[1]));
    // Shifting by 10 multiplies the seconds by 1024, and 512 units are half a second. With the
    // interface's offset this comes to 1700000100.5.
    w.packet(2, (std::uint64_t{1700000000} << 10) + 512, socketcan_record(want[2]));
    w.block(3, std::string(16, 'x'));         // a simple packet block
    w.packet(0, 1700000000250000000u, socketcan_record(want[3]));
    const log_read got = read_log(w.bytes, "trip.pcapng");
    EXPECT_EQ(got.format, log_format::pcapng);
    expect_frames(got, want);
    // Only the simple packet block is looked for here. It has no time of its own, so it cannot
    // become a frame.
    EXPECT_EQ(skipped(got.skips, "simple packet block (no timestamp)"), 1u);
}

TEST(PcapngReader, ReadsSectionsOfBothByteOrdersAndNumbersInterfacesThroughTheFile)
{
    const std::vector<seen_frame> want = frames_of({"(1.0) trip.0 123#01", "(2.0) trip.1 124#02",
                                                    "(3.0) trip.7 125#03", "(4.0) trip.8 126#04"});
    pcapng_writer w;
    w.big_endian = true;
    w.section();
    w.interface(LINKTYPE_CAN_SOCKETCAN);
    w.packet(0, 1000000, socketcan_record(want[0]));
    // The new section starts in the other byte order, and its interfaces are counted from 0 again
    // in the packets.
    w.big_endian = false;
    w.section();
    w.interface(LINKTYPE_CAN_SOCKETCAN);
    // A cooked interface's own name is not used for its frames: the two packets on it come from
    // indexes 7 and 8 and are expected as trip.7 and trip.8.
    w.interface(LINKTYPE_LINUX_SLL2, "any");
    // Interface 0 of this section is the second of the file, hence trip.1. Going by the section's
    // number alone would name it trip.0, like the interface of the first section.
    w.packet(0, 2000000, socketcan_record(want[1]));
    // Cooked: the identifier word in the section's byte order.
    w.packet(1, 3000000, sll2_header(0x000C, 7) + socketcan_record(want[2], false));
    w.packet(1, 4000000, sll2_header(0x000C, 8) + socketcan_record(want[3], false));
    expect_frames(read_log(w.bytes, "trip.pcapng"), want);
}

TEST(PcapngReader, ReportsBadPacketsAndStopsAtABrokenBlock)
{
    const seen_frame f = compact_frame("(1.0) trip.0 123#01");
    pcapng_writer w;
    w.section();
    w.interface(LINKTYPE_CAN_SOCKETCAN);
    w.packet(5, 1000000, socketcan_record(f));              // block 3: no such interface
    w.packet(0, 1000000, socketcan_record(f).substr(0, 3)); // block 4: too short
    // The type is unknown to the reader, and the block has to be passed over to its end although
    // it does not fit into the buffer at once.
    w.block(0xB10C, std::string(70000, 'x'));               // block 5: longer than the buffer
    w.packet(0, 1000000, socketcan_record(f));              // block 6
    const std::string good = w.bytes;
    const log_read got = read_log(good, "trip.pcapng");
    EXPECT_EQ(got.last, source_step::end);
    // The one frame is from block 6, which shows that the long block was stepped over to the byte.
    EXPECT_EQ(got.frames.size(), 1u);
    const std::vector<std::string> bad = {
        "3: a packet of interface 5, which no interface block describes",
        "4: a record of 3 bytes, shorter than a frame's header",
    };
    EXPECT_EQ(got.bad, bad);

    struct broken {
        const char *what;
        std::string bytes;
        std::uint64_t position;
        std::size_t frames;
    };
    std::string closing = good;
    // In little-endian order the last byte is the high byte of the closing length, so the two
    // lengths no longer agree.
    closing[closing.size() - 1] = 'x'; // the last block's closing length
    std::string odd = good;
    // The section block is 28 bytes long: 16 of body and 12 around it. The interface block's
    // length therefore begins at byte 32, and 21 replaces its low byte.
    odd[28 + 4] = 21; // the interface block's length
    // The last packet block is 48 bytes long, so a cut of 140 bytes takes it away together with
    // the last 92 bytes of the long block 5. The file's only good packet is in block 6, which is
    // why no case gives a frame.
    const broken cases[] = {
        {"cut in a block", good.substr(0, good.size() - 3), 6, 0},
        {"cut in a long block", good.substr(0, good.size() - 40 - 100), 5, 0},
        {"closing length differs", closing, 6, 0},
        {"length no multiple of 4", odd, 2, 0},
    };
    for (const broken &c : cases) {
        const log_read r = read_log(c.bytes, "trip.pcapng");
        EXPECT_EQ(r.last, source_step::stopped) << c.what;
        EXPECT_EQ(r.position, c.position) << c.what << ": " << r.reason;
        EXPECT_EQ(r.frames.size(), c.frames) << c.what;
    }
}

// ---------------------------------------------------------------------------

TEST(CaptureNames, ComeFromTheFileAndTheInterfacesNumber)
{
    struct name_case {
        const char *path;
        const char *given;
        std::uint64_t number;
        const char *name;
    };
    // The stem is the file's name without directory and ending, with blanks and = replaced, and is
    // cut so that the number still fits: averyveryver.12 is 15 bytes. A given name is used only if
    // it can stand as an interface's name; "any", a blank, an = or 16 bytes fall back to stem and
    // number.
    const name_case cases[] = {
        {"/data/trip.pcap", nullptr, 0, "trip.0"},
        {"-", nullptr, 3, "stdin.3"},
        {"a b=c.pcapng", nullptr, 1, "a_b_c.1"},
        {".hidden", nullptr, 0, "capture.0"},
        {"averyveryverylongname.pcap", nullptr, 12, "averyveryver.12"},
        {"trip.pcap", "can0", 4, "can0"},
        {"trip.pcap", "any", 4, "trip.4"},
        {"trip.pcap", "vcan 0", 4, "trip.4"},
        {"trip.pcap", "a=b", 4, "trip.4"},
        {"trip.pcap", "sixteen-bytes-xx", 4, "trip.4"},
    };
    for (const name_case &c : cases) {
        char stem[MAX_NAME + 1];
        capture_stem(stem, c.path);
        char name[MAX_NAME + 1];
        // The given name is passed with its length, and strlen is called only when there is one.
        // The result is read by the length returned, not up to a closing zero.
        const std::size_t n = capture_interface_name(name, stem, c.given,
                                                     c.given ? std::strlen(c.given) : 0, c.number);
        EXPECT_EQ(std::string(name, n), c.name) << c.path << " " << (c.given ? c.given : "");
    }
}

TEST(LogFormat, IsToldByTheFirstBytes)
{
    struct format_case {
        std::string head;
        log_format format;
    };
    // Heads with zero bytes are built with an explicit size, as a plain literal would end at the
    // first zero. Both pcap magics, microseconds and nanoseconds, appear in both byte orders. ASC
    // words count in either case and behind blank lines, but only as whole words: "dated" is not
    // "date". What matches nothing, such as the incomplete "LOG", is taken as compact.
    const format_case cases[] = {
        {std::string("\xD4\xC3\xB2\xA1\x02\x00", 6), log_format::pcap},
        {std::string("\xA1\xB2\xC3\xD4\x00\x02", 6), log_format::pcap},
        {std::string("\x4D\x3C\xB2\xA1", 4), log_format::pcap},
        {std::string("\xA1\xB2\x3C\x4D", 4), log_format::pcap},
        {std::string("\x0A\x0D\x0D\x0A\x1C\x00", 6), log_format::pcapng},
        {"LOGG\x90", log_format::blf},
        {"date Mon Jan 04 02:14:39.123 am 2027\n", log_format::asc},
        {"\r\n  BASE hex  timestamps absolute\n", log_format::asc},
        {"// version 9.0.0\n", log_format::asc},
        {"Begin Triggerblock\n", log_format::asc},
        {"no internal events logged\n", log_format::asc},
        {"(1700000000.000000) can0 123#DEADBEEF\n", log_format::compact},
        {"dated\n", log_format::compact},
        {"", log_format::compact},
        {"LOG", log_format::compact},
    };
    for (const format_case &c : cases)
        EXPECT_EQ(detect_log_format(reinterpret_cast<const unsigned char *>(c.head.data()),
                                    c.head.size()),
                  c.format)
            << c.head;
}

} // namespace

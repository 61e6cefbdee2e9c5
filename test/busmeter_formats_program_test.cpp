// busmeter the program on logs of other formats, against the same frames in
// compact form: python-can 4.1's ASCWriter and BLFWriter wrote the logs of
// test/support/python_can_logs.py and, beside them, the frames in compact
// form; libpcap's own writer (pcap_dump) writes them here as a capture of
// tcpdump -i any (LINUX_SLL2), and a pcapng file holds them as its format
// lays them out. Every output form must be the same to the byte, but for
// what the log passed over (an ASC log's header lines), with the rates per
// interface applied to the names the formats give.

#include "echoprobe/lib.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <linux/can.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef BUSMETER_PROGRAM
#error "BUSMETER_PROGRAM is the path of the program built, given by the build"
#endif
#ifndef BUSMETER_PEER_LOGS
#error "BUSMETER_PEER_LOGS is the folder of the logs python-can wrote, given by the build"
#endif

namespace {

const std::string PEER = BUSMETER_PEER_LOGS;

std::string scratch(const std::string &name)
{
    return testing::TempDir() + "busmeter_formats_" + std::to_string(getpid()) + "_" + name;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct outcome {
    int status;
    std::string out;
    std::string err;
};

outcome run(const std::string &arguments)
{
    const std::string command = std::string("'") + BUSMETER_PROGRAM + "' " + arguments + " >'" +
                                scratch("out") + "' 2>'" + scratch("err") + "' </dev/null";
    const int status = std::system(command.c_str()); // NOLINT(cert-env33-c): the program under test
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(scratch("out")),
            read_file(scratch("err"))};
}

// The output less what the log passed over, in each form.
std::string without_passed_over(const std::string &out)
{
    std::istringstream lines(out);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.find("passed over, not frames") == std::string::npos &&
            line.rfind("passed_over,", 0) != 0 &&
            line.rfind("{\"record\":\"passed_over\"", 0) != 0)
            kept += line + "\n";
    return kept;
}

struct compact_line {
    std::int64_t time_ns;
    unsigned channel; // N of canN
    struct canfd_frame frame;
    int mtu;
};

// The reference log's lines, read with the text library's parser.
std::vector<compact_line> reference_lines()
{
    std::istringstream lines(read_file(PEER + "/peer.log"));
    std::vector<compact_line> out;
    for (std::string line; std::getline(lines, line);) {
        // "(SECONDS.MICROSECONDS) canN FRAME", as python_can_logs.py writes it.
        compact_line c{};
        char *end = nullptr;
        const unsigned long long seconds = std::strtoull(line.c_str() + 1, &end, 10);
        const unsigned long long fraction = std::strtoull(end + 1, &end, 10);
        if (std::strncmp(end, ") can", 5) != 0) {
            ADD_FAILURE() << line;
            continue;
        }
        c.channel = static_cast<unsigned>(std::strtoul(end + 5, &end, 10));
        c.time_ns = static_cast<std::int64_t>(seconds * 1000000000 + fraction * 1000);
        c.mtu = parse_canframe(end + 1, &c.frame);
        EXPECT_TRUE(c.mtu == CAN_MTU || c.mtu == CANFD_MTU) << line;
        if (c.mtu == CANFD_MTU)
            c.frame.flags |= CANFD_FDF; // as Linux gives every CAN FD frame
        out.push_back(c);
    }
    return out;
}

// The frames as tcpdump -i any writes them (LINUX_SLL2), by libpcap: the
// 20-byte header with the protocol, the interface index (the channel here)
// and ARPHRD_CAN, then the frame, its identifier word in this host's order.
std::string sll2_capture(const std::vector<compact_line> &lines, const std::string &path)
{
    pcap_t *dead = pcap_open_dead_with_tstamp_precision(276, 65535, PCAP_TSTAMP_PRECISION_NANO);
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    EXPECT_NE(dumper, nullptr) << pcap_geterr(dead);
    for (const compact_line &c : lines) {
        unsigned char packet[20 + CANFD_MTU] = {};
        const unsigned protocol = c.mtu == CANFD_MTU ? 0x000D : 0x000C;
        packet[0] = 0;
        packet[1] = static_cast<unsigned char>(protocol);
        packet[7] = static_cast<unsigned char>(c.channel); // interface index, big-endian
        packet[8] = 280 >> 8;                             // ARPHRD_CAN
        packet[9] = 280 & 0xFF;
        std::memcpy(packet + 20, &c.frame, static_cast<std::size_t>(c.mtu));
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(c.time_ns / 1000000000);
        header.ts.tv_usec = static_cast<suseconds_t>(c.time_ns % 1000000000);
        header.caplen = header.len = static_cast<bpf_u_int32>(20 + c.mtu);
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, packet);
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return path;
}

// The frames in a pcapng file (little-endian) of CAN_SOCKETCAN interfaces
// named can1 to can3 by their if_name, timestamps in nanoseconds
// (if_tsresol 9).
std::string pcapng_capture(const std::vector<compact_line> &lines, const std::string &path)
{
    std::string out;
    const auto put = [](std::string &to, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    const auto block = [&](std::uint32_t type, std::string body) {
        body.resize((body.size() + 3) / 4 * 4, '\0');
        put(out, type, 4);
        put(out, body.size() + 12, 4);
        out += body;
        put(out, body.size() + 12, 4);
    };
    std::string section;
    put(section, 0x1A2B3C4D, 4);
    put(section, 1, 2);
    put(section, 0, 2);
    put(section, ~std::uint64_t{0}, 8);
    block(0x0A0D0D0A, section);
    for (unsigned channel = 1; channel <= 3; ++channel) {
        std::string iface;
        put(iface, 227, 2);
        put(iface, 0, 2);
        put(iface, 65535, 4);
        put(iface, 2, 2); // if_name
        put(iface, 4, 2);
        iface += "can" + std::to_string(channel);
        put(iface, 9, 2); // if_tsresol
        put(iface, 1, 2);
        iface += std::string("\x09\0\0\0", 4);
        put(iface, 0, 4); // opt_endofopt
        block(1, iface);
    }
    for (const compact_line &c : lines) {
        std::string packet;
        put(packet, c.channel - 1, 4);
        const auto ns = static_cast<std::uint64_t>(c.time_ns);
        put(packet, ns >> 32, 4);
        put(packet, ns & 0xFFFFFFFF, 4);
        put(packet, static_cast<std::uint64_t>(c.mtu), 4);
        put(packet, static_cast<std::uint64_t>(c.mtu), 4);
        std::string frame(reinterpret_cast<const char *>(&c.frame), static_cast<std::size_t>(c.mtu));
        // CAN_SOCKETCAN: the identifier word in network byte order.
        for (int i = 0; i < 4; ++i)
            frame[static_cast<std::size_t>(i)] = static_cast<char>(c.frame.can_id >> (8 * (3 - i)));
        packet += frame;
        block(6, packet);
    }
    write_file(path, out);
    return path;
}

// The reference with its interfaces named as a capture file's stem names
// them: canN as STEM.N.
std::string renamed_reference(const std::string &stem)
{
    std::istringstream lines(read_file(PEER + "/peer.log"));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" can");
        out += line.substr(0, at + 1) + stem + "." + line.substr(at + 4) + "\n";
    }
    std::string path = scratch(stem + ".log");
    write_file(path, out);
    return path;
}

// Rates of each interface of its own, so that a name a format gives that is
// not the reference's fails: a frame without a rate is a bad line.
std::string rates(const std::string &prefix)
{
    return "-b " + prefix + "1=500k -b " + prefix + "2=250k -b " + prefix + "3=1M -d " + prefix +
           "1=2M -d " + prefix + "2=1M -d " + prefix + "3=5M";
}

struct format_case {
    const char *what;
    std::string file;
    std::string reference;
    std::string names; // the interfaces' names less their number
};

TEST(FormatsProgram, EveryFormatMeasuresAsItsFramesInCompactForm)
{
    const std::vector<compact_line> lines = reference_lines();
    ASSERT_EQ(lines.size(), 64u);
    const std::string stem = "trip" + std::to_string(getpid() % 1000);
    const format_case cases[] = {
        {"ASCWriter", PEER + "/peer.asc", PEER + "/peer.log", "can"},
        {"BLFWriter, zlib", PEER + "/peer.blf", PEER + "/peer.log", "can"},
        {"BLFWriter, stored", PEER + "/peer-stored.blf", PEER + "/peer.log", "can"},
        {"BLFWriter, objects across containers", PEER + "/peer-split.blf", PEER + "/peer.log",
         "can"},
        {"pcap of libpcap, LINUX_SLL2", sll2_capture(lines, testing::TempDir() + stem + ".pcap"),
         renamed_reference(stem), stem + "."},
        {"pcapng", pcapng_capture(lines, scratch("can.pcapng")), PEER + "/peer.log", "can"},
    };
    for (const format_case &c : cases) {
        for (const char *form : {"", "--csv", "--json"}) {
            for (const char *interval : {"-i 0.1", "-i 0.001", "-i 60"}) {
                const std::string options =
                    rates(c.names) + " " + form + " " + interval + " ";
                const outcome want = run(options + "'" + c.reference + "'");
                const outcome got = run(options + "'" + c.file + "'");
                ASSERT_EQ(want.status, 0) << want.err;
                EXPECT_EQ(got.status, 0) << c.what << " " << options << "\n" << got.err;
                EXPECT_EQ(got.err, "") << c.what << " " << options;
                EXPECT_EQ(without_passed_over(got.out), want.out) << c.what << " " << options;
            }
        }
    }
}

// Logs of several formats given together are merged by time as compact
// logs are: two halves of the frames, one a BLF log and one an ASC log,
// measure as the whole; and what was passed over stands in every form with
// the same columns as every other record.
TEST(FormatsProgram, LogsOfTwoFormatsMergeByTime)
{
    const std::string options = rates("can") + " --csv -i 0.25 ";
    const outcome whole = run(options + "'" + PEER + "/peer.log'");
    const outcome both = run(options + "'" + PEER + "/peer.blf' '" + PEER + "/peer.asc'");
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Every frame twice: the same rows' figures doubled, so compare the
    // loads of one against the same log given twice in compact form.
    const outcome twice = run(options + "'" + PEER + "/peer.log' '" + PEER + "/peer.log'");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(without_passed_over(both.out), twice.out);
    std::istringstream rows(both.out);
    std::size_t passed = 0;
    for (std::string row; std::getline(rows, row);) {
        std::size_t fields = 1;
        for (const char ch : row)
            fields += ch == ',';
        EXPECT_EQ(fields, 28u) << row;
        passed += row.rfind("passed_over,", 0) == 0;
    }
    EXPECT_GT(passed, 0u) << "the ASC log's header lines, passed over";
}

// A log cut short stops where it is, says so, and its figures hold up to
// there: half a BLF log measures as the frames before the object it stopped
// at.
TEST(FormatsProgram, BlfLogCutShortStopsWithItsFiguresSoFar)
{
    const std::string whole = read_file(PEER + "/peer-stored.blf");
    const std::string cut = scratch("cut.blf");
    write_file(cut, whole.substr(0, whole.size() / 2));
    const outcome o = run(rates("can") + " '" + cut + "'");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("cut.blf: stopped at object "), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("cut.blf object "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(", where it stopped ("), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(" 64 frames counted"), std::string::npos) << o.out;
}

} // namespace

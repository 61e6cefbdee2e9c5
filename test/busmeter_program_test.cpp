// busmeter the program, on hand-made logs: what it prints, what it says of
// bad input and how it ends; and its chart, rendered by a real SVG renderer.

#include "support/bitstream_model.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef BUSMETER_PROGRAM
#error "BUSMETER_PROGRAM is the path of the program built, given by the build"
#endif

namespace {

// Of this process alone: ctest runs the cases side by side.
std::string scratch(const std::string &name)
{
    // A name gives the same path for the whole life of the process, so each run overwrites the
    // in.log, out and err of the run before it. That is why run hands back the contents as strings
    // and not the paths.
    return testing::TempDir() + "busmeter_program_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string &path, const std::string &bytes)
{
    // Binary both here and in read_file, so that NUL bytes, carriage returns and gzip data reach
    // the program, and come back, unchanged.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string. The caller then fails at its own
    // check: a text not found, or decode_png returning false.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct outcome {
    // The program's exit status, or -1 when the command did not end by an ordinary exit. No test
    // expects -1, so such an end fails the comparison.
    int status;
    std::string out;
    std::string err;
};

// Runs the program with the arguments (a shell word list; "LOG" stands for
// the log written from log_text) and standard input from the log too.
outcome run(const std::string &arguments, const std::string &log_text)
{
    // The log is written even when the arguments never mention LOG, because the command always
    // redirects standard input from it. Without the file the shell would fail before the program
    // starts.
    const std::string log = scratch("in.log");
    write_file(log, log_text);
    std::string args = arguments;
    // The search starts from the front after each replacement, so the path put in must not contain
    // LOG itself or the loop would not end. The file's own part of it is the lower-case in.log.
    for (std::size_t at; (at = args.find("LOG")) != std::string::npos;)
        args.replace(at, 3, "'" + log + "'");
    // Single quotes keep a temporary directory with spaces in it as one word. Output and errors go
    // to separate files, so a test can demand that one is empty whatever the other holds.
    const std::string command = std::string("'") + BUSMETER_PROGRAM + "' " + args + " <'" + log +
                                "' >'" + scratch("out") + "' 2>'" + scratch("err") + "'";
    const int status = std::system(command.c_str()); // NOLINT(cert-env33-c): the program under test
    outcome o{};
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = read_file(scratch("out"));
    o.err = read_file(scratch("err"));
    return o;
}

std::string gzip(const std::string &text)
{
    // The bound is that of zlib's own format, and a gzip header and trailer are a few bytes
    // longer; the 64 spare bytes cover that. With room for everything, one deflate call with
    // Z_FINISH completes the stream.
    uLongf size = compressBound(static_cast<uLong>(text.size())) + 64;
    std::string out(size, '\0');
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip wrapper in place of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(size);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One 8-byte standard frame every millisecond for the given seconds.
std::string millisecond_log(int seconds, const char *name = "can0")
{
    std::string log;
    char line[80];
    // i counts milliseconds: i = 1234 gives the timestamp 1700000001.234000. Times start at a
    // whole second, so each second of the log fills exactly one interval of one second with 1000
    // frames.
    for (int i = 0; i < seconds * 1000; ++i) {
        (void)std::snprintf(line, sizeof line, "(%d.%06d) %s 123#0102030405060708\n",
                      1700000000 + i / 1000, (i % 1000) * 1000, name);
        log += line;
    }
    return log;
}

const std::string GOOD = "(1700000000.000100) can0 123#11\n";

// The longest line a log may hold, without its line end.
constexpr std::size_t MAX_LINE_LENGTH = 1024;

// count lines a millisecond apart from the second given.
std::string steady(double from, int count)
{
    std::string log;
    char line[80];
    for (int i = 0; i < count; ++i) {
        const auto us = std::llround(from * 1e6) + 1000LL * i;
        (void)std::snprintf(line, sizeof line, "(%lld.%06lld) can0 123#11\n", us / 1000000,
                            us % 1000000);
        log += line;
    }
    return log;
}

struct bad_input {
    const char *what;
    std::string log;
    std::string arguments;
    int status;
    std::vector<std::string> said; // on standard error, in this order
    const char *shown;             // on standard output
};

// GoogleTest finds this through the argument's namespace and prints the row's title in a failure;
// otherwise it would dump the bytes of the struct.
void PrintTo(const bad_input &c, std::ostream *os)
{
    *os << c.what;
}

// GoogleTest takes only letters, digits and underscores in a case name, and no name twice.
// "timestamp beyond 64-bit nanoseconds" becomes timestamp_beyond_64_bit_nanoseconds, so two titles
// must differ in more than punctuation. The cast matters because isalnum is undefined for negative
// values.
std::string name_of(const testing::TestParamInfo<bad_input> &info)
{
    std::string name;
    for (const char *c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

std::string many_bad_lines(int count)
{
    std::string log = GOOD;
    for (int i = 0; i < count; ++i)
        log += "junk\n";
    return log;
}

// Three quarters of the file leave out the gzip trailer and the end of the data, yet keep a
// beginning that can be unpacked. The row using it expects the error and also the mean load of the
// frames read until then.
std::string truncated_gzip()
{
    const std::string whole = gzip(millisecond_log(3));
    return whole.substr(0, whole.size() * 3 / 4);
}

// Whole, but with its trailer's CRC wrong: zlib finds it at the very end,
// after giving every line.
std::string gzip_with_a_bad_crc()
{
    std::string whole = gzip(millisecond_log(3));
    whole[whole.size() - 8] = static_cast<char>(whole[whole.size() - 8] ^ 0x01);
    return whole;
}

std::string words(const char *word, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::string(word) + " ";
    return out;
}

// A pcap file as its format lays it out (little-endian, microseconds), of
// the link type, one record for each packet, a microsecond apart.
std::string pcap_file(int linktype, const std::vector<std::string> &packets)
{
    std::string out;
    const auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    put32(0xA1B2C3D4);
    put32(2 | 4 << 16); // version 2.4
    put32(0);
    put32(0);
    put32(65535);
    put32(static_cast<std::uint32_t>(linktype));
    std::uint32_t us = 100;
    for (const std::string &p : packets) {
        put32(1700000000);
        put32(us++);
        put32(static_cast<std::uint32_t>(p.size()));
        put32(static_cast<std::uint32_t>(p.size()));
        out += p;
    }
    return out;
}

// A SocketCAN frame as CAN_SOCKETCAN lays it out: identifier word
// big-endian, length, flags, two reserved bytes, the data.
std::string socketcan_packet(std::uint32_t id, const std::string &data, bool fd = false,
                             unsigned flags = 0)
{
    std::string p;
    for (int i = 3; i >= 0; --i)
        p.push_back(static_cast<char>(id >> (8 * i) & 0xFF));
    p.push_back(static_cast<char>(data.size()));
    p.push_back(static_cast<char>(flags));
    p += std::string(2, '\0');
    p += data;
    p.resize(fd ? 72 : 16, '\0');
    return p;
}

const int LINKTYPE_ETHERNET = 1;
const int LINKTYPE_CAN_SOCKETCAN = 227;

std::string three_frames()
{
    return pcap_file(LINKTYPE_CAN_SOCKETCAN, {socketcan_packet(0x123, "\x11"),
                                              socketcan_packet(0x124, "\x11\x22"),
                                              socketcan_packet(0x125, "\x11\x22\x33")});
}

const std::string ASC_HEAD = "date Tue Nov 14 10:13:20.000 pm 2023\nbase hex  timestamps absolute\n"
                             "no internal events logged\n";

class BadInput : public testing::TestWithParam<bad_input> {};

const bad_input bad_inputs[] = {
    {"no timestamp", GOOD + "can0 123#11\n", "-b 500k LOG", 1,
     {"in.log:2: no timestamp"}, "1 lines skipped"},
    {"timestamp without its fraction", GOOD + "(1700000000) can0 123#11\n", "-b 500k LOG", 1,
     {"in.log:2: bad timestamp"}, "1 lines skipped"},
    {"timestamp beyond 64-bit nanoseconds", GOOD + "(9999999999.000001) can0 123#11\n",
     "-b 500k LOG", 1, {"in.log:2: bad timestamp"}, "1 lines skipped"},
    {"bad frame", GOOD + "(1700000000.000200) can0 123#1\n", "-b 500k LOG", 1,
     {"in.log:2: bad frame"}, "1 lines skipped"},
    // Lines enough behind it that the reader takes it the usual way, which
    // reads a line ahead of the count.
    {"bad frame among lines of the usual form", GOOD + "(1700000000.000200) can0 123#1\n" + GOOD +
     GOOD + GOOD, "-b 500k LOG", 1, {"in.log:2: bad frame"}, "4 frames counted, 1 lines skipped"},
    {"no frame", GOOD + "(1700000000.000200) can0\n", "-b 500k LOG", 1,
     {"in.log:2: bad frame"}, "1 lines skipped"},
    {"CAN FD remote request", GOOD + "(1700000000.000200) can0 40000123##0\n", "-b 500k LOG", 1,
     {"in.log:2: a CAN FD frame with the remote request flag"}, "1 lines skipped"},
    {"name of 16 bytes", GOOD + "(1700000000.000200) abcdefghijklmnop 123#11\n", "-b 500k LOG",
     1, {"in.log:2: interface name of 16 bytes or more"}, "1 lines skipped"},
    {"line longer than a log line", GOOD + "(1700000000.000200) can0 123#11 " +
     std::string(2000, 'x') + "\n" + GOOD, "-b 500k LOG", 1,
     {"in.log:2: line too long for a log line"}, "1 lines skipped"},
    {"binary bytes", GOOD + std::string("(1700000000.000200) can0 123#11\0\x01\x02\n", 35),
     "-b 500k LOG", 1, {"in.log:2: binary bytes"}, "1 lines skipped"},
    {"binary bytes after the frame", GOOD + "(1700000000.000200) can0 123#11 \x1b[31m\n",
     "-b 500k LOG", 1, {"in.log:2: binary bytes"}, "1 lines skipped"},
    {"empty line", GOOD + "\n" + GOOD, "-b 500k LOG", 1, {"in.log:2: empty line"},
     "1 lines skipped"},
    {"ten reported, then counted", many_bad_lines(12), "-b 500k LOG", 1,
     {"in.log:2: no timestamp", "in.log:11: no timestamp", "12 lines not counted in all, the first 10 shown"},
     "12 lines skipped"},
    {"timestamp back by less than an interval",
     "(1700000001.500000) can0 123#11\n(1700000000.600000) can0 123#11\n", "-b 500k LOG", 0,
     {}, "2 frames counted, 0 lines skipped, 0 frames further behind"},
    {"timestamp back by more than an interval, less than the clock's bound",
     "(1700000002.000000) can0 123#11\n(1700000001.500000) can0 123#11\n", "-b 500k -i 0.1 LOG",
     1, {"in.log:2: timestamp further behind the latest than an interval"},
     "1 frames counted, 0 lines skipped, 1 frames further behind"},
    // The log's clock kept from a logger's faults: what would else open an
    // interval a second for years, or leave every later frame behind.
    {"two adjacent lines far in the future",
     steady(1700000000, 20) + "(9000000000.000000) can0 123#11\n(9000000000.000100) can0 123#11\n" +
     steady(1700000000.1, 20), "-b 500k LOG", 1,
     {"in.log:21: timestamp 7299999999.981000 s ahead of the log's clock, to which the lines "
      "after it do not keep", "in.log:22: timestamp"},
     "40 frames counted, 2 lines skipped, 0 frames further behind"},
    {"one line 30 minutes ahead", steady(1700000000, 20) + "(1700001800.019000) can0 123#11\n" +
     steady(1700000000.1, 20), "-b 500k LOG", 1, {"in.log:21: timestamp 1800.000000 s ahead of"},
     "40 frames counted, 1 lines skipped, 0 frames further behind"},
    {"one line a day behind", steady(1700000000, 20) + "(1699913600.019000) can0 123#11\n" +
     steady(1700000000.1, 20), "-b 500k LOG", 1, {"in.log:21: timestamp 86400.000000 s behind"},
     "40 frames counted, 1 lines skipped, 0 frames further behind"},
    {"a first line stamped zero", "(0.0) can0 123#11\n" + steady(1700000000, 20), "-b 500k LOG", 1,
     {"in.log:1: timestamp 1700000000.000000 s away from the steady lines after it"},
     "20 frames counted, 1 lines skipped, 0 frames further behind"},
    {"last line years ahead", steady(1700000000, 20) + "(2200000000.000000) can0 123#11\n",
     "-b 500k LOG", 1, {"in.log:21: timestamp 499999999.981000 s ahead of"},
     "20 frames counted, 1 lines skipped, 0 frames further behind"},
    {"a pause of two hours, and the log goes on", steady(1700000000, 20) + steady(1700007200, 20),
     "-b 500k LOG", 0, {}, "40 frames counted, 0 lines skipped, 0 frames further behind"},
    {"the clock set back an hour, and the log goes on", steady(1700003600, 20) +
     steady(1700000000, 20), "-b 500k LOG", 1,
     {"in.log:21: the log's clock goes back 3600.019000 s here, and the lines after it keep to it"},
     "40 frames counted, 0 lines skipped, 0 frames further behind"},
    {"a single frame", GOOD, "-b 500k LOG", 0, {}, "1 frames counted, 0 lines skipped"},
    {"truncated gzip", truncated_gzip(), "-b 500k LOG", 2,
     {"in.log: truncated gzip data after line "}, "the figures hold through "},
    {"gzip CRC error after the last line", gzip_with_a_bad_crc(), "-b 500k LOG", 2,
     {"in.log: corrupt gzip data: incorrect data check after line 3000: the figures hold "
      "through that line"},
     "3000 frames counted"},
    {"from standard input", GOOD + "x\n", "-b 500k", 1, {"standard input:2: no timestamp"},
     "1 lines skipped"},
    {"no such file", GOOD, "-b 500k /nonexistent/log", 2,
     {"/nonexistent/log: cannot open: No such file or directory"}, ""},
    {"no bit rate", GOOD, "LOG", 2, {"a log needs its bit rate: -b BPS or -b IFACE=BPS"}, ""},
    {"no bit rate for an interface", GOOD + "(1700000000.000200) can1 123#11\n",
     "-b can0=500k LOG", 1, {"in.log:2: no bit rate for can1: give -b can1=BPS or -b BPS"},
     "1 frames counted, 1 lines skipped"},
    {"a corrupt interface name among good lines", GOOD + "(1700000000.000200) cam0 123#11\n" +
     GOOD + GOOD + GOOD, "-b can0=500k LOG", 1, {"in.log:2: no bit rate for cam0"},
     "4 frames counted, 1 lines skipped"},
    {"no data bit rate for BRS", "(1700000000.000200) can0 123##1112233\n" + GOOD, "-b 500k LOG",
     1, {"in.log:1: no data bit rate for can0, whose CAN FD frame switches to it: give -d can0=BPS"},
     "1 frames counted, 1 lines skipped"},
    {"bad bit rate", GOOD, "-b 0 LOG", 2, {"bad bit rate for -b: 0 (10k to 1000000000000 bit/s"},
     ""},
    {"bit rate below 10 kbit/s", GOOD, "-b 1 LOG", 2, {"bad bit rate for -b: 1 (10k to"}, ""},
    {"data bit rate below 10 kbit/s", GOOD, "-b 500k -d can0=9999 LOG", 2,
     {"bad bit rate for -d: can0=9999 (10k to"}, ""},
    {"-d below -b", GOOD, "-b 500k -d 250k LOG", 2,
     {"-d below -b: a data bit rate is at least the nominal one: 250000 bit/s for every "
      "interface, below its nominal 500000 bit/s"}, ""},
    {"-d of an interface below the -b for all", GOOD, "-b 1M -d can1=2M -d can0=500k LOG", 2,
     {"500000 bit/s for can0, below its nominal 1000000 bit/s"}, ""},
    {"bad interval", GOOD, "-b 500k -i 0 LOG", 2, {"bad interval for -i: 0 (0.001 to"}, ""},
    {"interval below a millisecond", GOOD, "-b 500k -i 0.000001 LOG", 2,
     {"bad interval for -i: 0.000001 (0.001 to 9000000000 s)"}, ""},
    {"too many files", GOOD, "-b 500k " + words("LOG", 257), 2, {"too many files: at most 256"},
     ""},
    {"two machine forms", GOOD, "-b 500k --csv --json LOG", 2,
     {"--csv and --json exclude each other"}, ""},
    {"wait without live", GOOD, "-b 500k -w 1 LOG", 2, {"-w is for live mode (-l)"}, ""},
    {"unknown option", GOOD, "-b 500k -x LOG", 2, {"unknown option: -x"}, ""},
    // Logs of other formats: faults said by record (an ASC log's by line),
    // a log cut short or corrupt stopped where it is, with its figures.
    {"capture cut short within a record", three_frames().substr(0, 24 + 2 * 32 + 20),
     "-b 500k LOG", 2,
     {"in.log: stopped at record 3: truncated dump file; tried to read 16 captured bytes, only "
      "got 4: the figures hold up to it"},
     "2 frames counted, 0 lines skipped"},
    {"capture cut short, gzip around it", gzip(three_frames().substr(0, 24 + 32 + 7)),
     "-b 500k LOG", 2, {"in.log: stopped at record 2: truncated dump file"},
     "_in.log record 2, where it stopped (truncated dump file"},
    {"capture header cut short", three_frames().substr(0, 10), "-b 500k LOG", 2,
     {"in.log: pcap: truncated dump file"}, ""},
    {"capture record too short for a frame",
     pcap_file(LINKTYPE_CAN_SOCKETCAN, {socketcan_packet(0x123, "\x11"), std::string(6, '\0'),
                                        socketcan_packet(0x125, "\x11")}),
     "-b 500k LOG", 1, {"in.log: record 2: "}, "read 3 lines: 2 frames counted, 1 lines skipped"},
    {"capture frame without a bit rate", three_frames(), "-b can0=500k LOG", 1,
     {"in.log: record 1: no bit rate for busmeter_prog.0: give -b busmeter_prog.0=BPS or -b BPS",
      "in.log: record 3: no bit rate for busmeter_prog.0"},
     "3 lines skipped"},
    {"capture of another link type, passed over",
     pcap_file(LINKTYPE_ETHERNET, {std::string(60, 'x'), std::string(60, 'y')}), "-b 500k LOG",
     0, {}, "in.log: 2 records passed over, not frames: link type 1 (EN10MB) 2\n"},
    {"capture's other kinds, passed over in CSV too",
     pcap_file(LINKTYPE_ETHERNET, {std::string(60, 'x')}), "-b 500k --csv LOG", 0, {},
     "_in.log,link type 1 (EN10MB),1\n"},
    {"capture's other kinds, passed over in JSON too",
     pcap_file(LINKTYPE_ETHERNET, {std::string(60, 'x')}), "-b 500k --json LOG", 0, {},
     "_in.log\",\"kind\":\"link type 1 (EN10MB)\",\"passed_over\":1}\n"},
    {"CAN FD frames captured without their flags",
     pcap_file(LINKTYPE_CAN_SOCKETCAN, {socketcan_packet(0x123, std::string(12, 'x'), true)}),
     "-b 500k -d 2M LOG", 0,
     {"in.log: warning: 1 CAN FD frames without the FDF flag"}, "1 frames counted"},
    {"ASC line that cannot be read",
     ASC_HEAD + "Begin Triggerblock Tue Nov 14 10:13:20.000 pm 2023\n   0.000100 1  123 Rx d 1 11\n"
     "   0.000200 1  12G Rx d 1 11\n   0.000300 1  124 Rx d 1 11\nEnd TriggerBlock\n",
     "-b 500k LOG", 1, {"in.log:6: "},
     "read 3 lines: 2 frames counted, 1 lines skipped"},
    {"ASC channels named by -b",
     ASC_HEAD + "   0.000100 1  123 Rx d 1 11\n   0.000200 2  123 Rx d 1 11\n",
     "-b can1=500k LOG", 1, {"in.log:5: no bit rate for can2: give -b can2=BPS"},
     "can1: bit rate 500000 bit/s"},
};

} // namespace

TEST_P(BadInput, IsSaidCountedAndEndsTheRunRightly)
{
    const bad_input &c = GetParam();
    const outcome o = run(c.arguments, c.log);
    // The plain way says the same, every byte.
    const outcome plain = run("--reference " + c.arguments, c.log);
    EXPECT_EQ(plain.status, o.status);
    EXPECT_EQ(plain.out, o.out);
    EXPECT_EQ(plain.err, o.err);
    EXPECT_EQ(o.status, c.status) << o.err;
    std::size_t at = 0;
    for (const std::string &said : c.said) {
        const std::size_t found = o.err.find(said, at);
        EXPECT_NE(found, std::string::npos) << "\"" << said << "\" in:\n" << o.err;
        at = found == std::string::npos ? at : found;
    }
    if (c.said.empty()) {
        EXPECT_EQ(o.err, "");
    }
    EXPECT_NE(o.out.find(c.shown), std::string::npos) << o.out;
}

// The title becomes the last part of the test's name, as in
// Cases/BadInput.IsSaidCountedAndEndsTheRunRightly/empty_line, so a single row can be run by
// filter.
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(bad_inputs), name_of);

// The busiest identifiers do not lie: a heavy sender that comes after more
// identifiers than any table holds is ranked, the output says the figures
// are bounded and by how much; a standard and an extended identifier of the
// same number are two, the extended one written with its 8 digits.
TEST(Program, BusiestIdentifiersAmongMoreThanAnyTableHolds)
{
    std::string log;
    char line[80];
    int n = 0;
    const auto add = [&](const char *text) {
        (void)std::snprintf(line, sizeof line, "(%d.%06d) can0 %s\n", 1700000000 + n / 2000,
                            n % 2000 * 500, text);
        log += line;
        ++n;
    };
    char text[40];
    for (int i = 0; i < 13000; ++i) {
        (void)std::snprintf(text, sizeof text, "%08X#11", 0x10000000 + i * 7919);
        add(text);
    }
    for (int i = 0; i < 9000; ++i) {
        add("7FF#1122334455667788");
        if (i % 3 == 0)
            add("123#11");
        if (i % 3 == 1)
            add("00000123#11");
    }
    const outcome plain = run("-b 500k LOG", log);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("busiest identifiers by bus time (more extended ones than 4096 "
                             "places"),
              std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("     1  7FF                9000 "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  123                3000 "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  00000123           3000 "), std::string::npos) << plain.out;
    const outcome csv = run("-b 500k --csv LOG", log);
    EXPECT_NE(csv.out.find(",space-saving,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",1,7FF,"), std::string::npos) << csv.out;
    const outcome json = run("-b 500k --json LOG", log);
    EXPECT_NE(json.out.find("\"identifiers\":\"space-saving\""), std::string::npos) << json.out;
    EXPECT_NE(run("-b 500k --json LOG", millisecond_log(1)).out.find("\"identifiers\":\"exact\""),
              std::string::npos);
}

// A bus at 97% for two seconds, frames of every length back to back with a
// little room between them, at 1 ms intervals that few of them fit: no
// interval above 100% (each frame's bit time lies where it fell), and the
// mean is the bus's own.
TEST(Program, AFullBusAtAMillisecondNeverShowsAboveAHundredPercent)
{
    std::string log;
    double end_us = 1700000000.0 * 1e6 + 1000;
    double busy_us = 0;
    double first_start_us = 0;
    std::uint32_t draw = 1;
    for (int n = 0; n < 7000; ++n) {
        struct can_frame f = {};
        draw = draw * 1103515245u + 12345u;
        f.can_id = (draw >> 8) & CAN_SFF_MASK;
        f.can_dlc = static_cast<__u8>(n % 9);
        for (int i = 0; i < f.can_dlc; ++i)
            f.data[i] = static_cast<__u8>(draw >> (i % 4 * 8));
        const double frame_us = bitstream_model::measure(f).bits * 2.0; // 500 kbit/s
        end_us += frame_us / 0.97;
        busy_us += frame_us;
        char line[80];
        const auto at = static_cast<long long>(end_us);
        if (n == 0)
            first_start_us = static_cast<double>(at) - frame_us;
        int length = std::snprintf(line, sizeof line, "(%lld.%06lld) can0 %03X#", at / 1000000,
                                   at % 1000000, f.can_id);
        for (int i = 0; i < f.can_dlc; ++i)
            length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                    "%02X", f.data[i]);
        log += std::string(line) + "\n";
    }
    const outcome o = run("-b 500k -i 0.001 LOG", log);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.find("  !"), std::string::npos) << o.out.substr(0, 2000);
    EXPECT_EQ(o.out.find("intervals above 100%"), std::string::npos);
    const std::size_t at = o.out.find("can0: mean load ");
    ASSERT_NE(at, std::string::npos) << o.out;
    const double mean = std::strtod(o.out.c_str() + at + 16, nullptr);
    // Over its span, from the first frame's start to the last one's end.
    EXPECT_NEAR(mean, busy_us / (std::floor(end_us) - first_start_us) * 100, 0.005);
    EXPECT_GT(mean, 96.5);
}

// Two files of one period, one per bus, merged by time: every frame of both
// counted (none "behind"), the same figures as one log of both; and a file
// whose lines go back is held to its own clock while the other goes on.
TEST(Program, TwoFilesOfOnePeriodAddUpAsOne)
{
    const std::string can0 = millisecond_log(3, "can0");
    const std::string can1 = millisecond_log(3, "can1");
    write_file(scratch("can0.log"), can0);
    write_file(scratch("can1.log.gz"), gzip(can1));
    std::string both;
    for (std::size_t a = 0, b = 0; a < can0.size() || b < can1.size();) {
        const std::size_t an = can0.find('\n', a);
        const std::size_t bn = can1.find('\n', b);
        if (a < can0.size()) {
            both += can0.substr(a, an + 1 - a);
            a = an + 1;
        }
        if (b < can1.size()) {
            both += can1.substr(b, bn + 1 - b);
            b = bn + 1;
        }
    }
    const std::string files = "'" + scratch("can0.log") + "' '" + scratch("can1.log.gz") + "'";
    const outcome merged = run("-b 500k --csv " + files, "");
    const outcome one = run("-b 500k --csv LOG", both);
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(merged.out, one.out);
    EXPECT_NE(merged.out.find("total,,,,6000,,,,,,,,,,,,,6000,0,0,"), std::string::npos)
        << merged.out;
    EXPECT_EQ(run("--reference -b 500k --csv " + files, "").out, merged.out);

    // A line of can1 an hour out, and back: an outlier of its own file.
    std::string faulty = millisecond_log(3, "can1");
    faulty.insert(faulty.find('\n', std::size_t{1000} * 40) + 1, "(1700003600.000000) can1 123#11\n");
    write_file(scratch("can1.log.gz"), gzip(faulty));
    const outcome held = run("-b 500k --csv " + files, "");
    EXPECT_EQ(held.status, 1) << held.err;
    EXPECT_NE(held.err.find("can1.log.gz:"), std::string::npos) << held.err;
    EXPECT_NE(held.err.find("s ahead of the log's clock"), std::string::npos) << held.err;
    EXPECT_NE(held.out.find("total,,,,6000,,,,,,,,,,,,,6001,1,0,"), std::string::npos) << held.out;
}

// The summary's mean load is the log's own, over its span, whatever the
// interval: one 5-second log at -i 60, 1 and 3600 says the same.
TEST(Program, TheMeanLoadIsTheLogsWhateverTheInterval)
{
    const std::string log = millisecond_log(5);
    std::string means[3];
    int n = 0;
    for (const char *interval : {"60", "1", "3600"}) {
        const outcome o = run(std::string("-b 500k -i ") + interval + " LOG", log);
        EXPECT_EQ(o.status, 0) << o.err;
        const std::size_t at = o.out.find("can0: mean load ");
        ASSERT_NE(at, std::string::npos) << o.out;
        means[n++] = o.out.substr(at, o.out.find(" over that time", at) - at);
    }
    EXPECT_EQ(means[0], "can0: mean load 23.80% (worst case 27.00%)");
    EXPECT_EQ(means[1], means[0]);
    EXPECT_EQ(means[2], means[0]);
}

// Edges that a change of the code could get wrong unseen: a named rate
// wins over one for all given before it; starts of sub-second intervals
// with the digits they need; a name that CSV must quote; a line of exactly
// the longest length, and one byte more.
TEST(Program, RatesTimesNamesAndLinesAtTheirEdges)
{
    std::string log = "(1700000000.300000) can1 123#11\n";
    log += "(1700000000.300100) can0 123#11\n";
    log += "(1700000000.300200) ca\"n,0 123#11\n";
    const std::string longest = "(1700000000.300300) can0 123#11 ";
    log += longest + std::string(MAX_LINE_LENGTH - longest.size(), 'x') + "\n";
    log += longest + std::string(MAX_LINE_LENGTH + 1 - longest.size(), 'x') + "\n";
    const outcome plain = run("-b 250k -b can0=500k -i 0.25 LOG", log);
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_NE(plain.out.find("can0: bit rate 500000 bit/s\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("can1: bit rate 250000 bit/s\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\n1700000000.250       can1 "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("4 frames counted, 1 lines skipped"), std::string::npos) << plain.out;
    EXPECT_NE(plain.err.find("in.log:5: line too long for a log line"), std::string::npos)
        << plain.err;
    EXPECT_EQ(plain.err.find("in.log:4:"), std::string::npos) << plain.err;
    const outcome csv = run("-b 250k -b can0=500k -i 0.0015 --csv LOG", log);
    // 1700000000.3 s, down to a multiple of 1.5 ms since the epoch.
    EXPECT_NE(csv.out.find("interval,can1,1700000000.299500,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("summary,\"ca\"\"n,0\",1700000000.299"), std::string::npos) << csv.out;
    const outcome json = run("-b 250k -b can0=500k --json LOG", log);
    EXPECT_NE(json.out.find("\"interface\":\"ca\\\"n,0\""), std::string::npos) << json.out;
}

// No log makes the output larger than a few records for each interval with
// frames, in any form, whatever its timestamps: each of these printed an
// empty row a second for hours or years (gigabytes) before.
TEST(Program, FaultyClocksMakeNoEndlessOutput)
{
    const std::string logs[] = {
        steady(1700000000, 20) + "(9000000000.000000) can0 123#11\n(9000000000.000100) can0 123#11\n" +
            steady(1700000000.1, 20),
        "(0.0) can0 123#11\n" + steady(1700000000, 20),
        steady(1700000000, 20) + steady(1700007200, 20) + steady(1800000000, 20),
        steady(1700000000, 20) + steady(9000000000, 2),
    };
    for (const std::string &log : logs)
        for (const char *form : {"", "--csv", "--json"}) {
            const outcome o = run(std::string("-b 500k ") + form + " LOG", log);
            EXPECT_LT(o.status, 2) << o.err;
            EXPECT_LT(std::count(o.out.begin(), o.out.end(), '\n'), 60) << form << "\n" << o.out;
        }
}

// Lines of the usual form, with their tails remembered (frames that come
// again), with tails that never come again (for which the memo is left out
// a while: here from the first round's new tails through the fourth round,
// then looked up again), and the two by turns, count as the same lines with
// timestamps of nine digits, which are read the whole way: the same figures,
// the same faults at the same lines.
TEST(Program, UsualLinesCountAsAnyOther)
{
    std::string usual;
    std::string whole;
    const auto add = [&usual, &whole](int i, const std::string &tail) {
        char stamp[40];
        (void)std::snprintf(stamp, sizeof stamp, "(%d.%06d", 1700000000 + i / 4000,
                            (i % 4000) * 250);
        usual += std::string(stamp) + ") " + tail + "\n";
        whole += std::string(stamp) + "000) " + tail + "\n";
    };
    char text[64];
    int i = 0;
    for (int round = 0; round < 5; ++round) {
        for (int n = 0; n < 6000; ++n, ++i) { // 40 tails again and again
            if (n % 20 == 19)
                (void)std::snprintf(text, sizeof text, "can%d %03X#R", n % 2, 0x100 + n % 20);
            else
                (void)std::snprintf(text, sizeof text, "can%d %03X#%02X11", n % 2,
                                    0x100 + n % 20, n % 4);
            add(i, text);
        }
        for (int n = 0; n < 12000; ++n, ++i) { // every tail new
            (void)std::snprintf(text, sizeof text, "can%d 18DA%04X#%08X%s", n % 2, n % 300,
                                static_cast<unsigned>(n) * 2654435761u, n % 7 == 0 ? " R" : "");
            add(i, text);
        }
        add(i++, "can0 1FF##1" + std::string(16, 'A'));
        add(i++, "can1 7FF#R");
        add(i++, "can0 12#G");
    }
    const std::string arguments = "-b can0=500k -b can1=250k -d can0=2M --json LOG";
    const outcome from_usual = run(arguments, usual);
    const outcome from_whole = run(arguments, whole);
    for (const std::string *log : {&usual, &whole}) {
        const outcome plain = run("--reference " + arguments, *log);
        EXPECT_EQ(plain.status, from_usual.status);
        EXPECT_EQ(plain.out, from_usual.out);
        EXPECT_EQ(plain.err, from_usual.err);
    }
    EXPECT_EQ(from_usual.status, 1);
    EXPECT_EQ(from_usual.status, from_whole.status);
    EXPECT_EQ(from_usual.out, from_whole.out);
    EXPECT_EQ(from_usual.err, from_whole.err);
    EXPECT_NE(from_usual.err.find("in.log:18003: bad frame"), std::string::npos)
        << from_usual.err;
}

// The machine forms, on the 500 kbit/s log of one 8-byte frame a millisecond:
// 1000 frames of 119 bits a second, 23.8%.
TEST(Program, MachineFormsCarryTheExactLoad)
{
    struct can_frame f = {};
    f.can_id = 0x123;
    f.can_dlc = 8;
    for (int i = 0; i < 8; ++i)
        f.data[i] = static_cast<__u8>(i + 1);
    const double frame_s = bitstream_model::measure(f).bits / 500000.0;
    const double worst_s = 135 / 500000.0; // 55 + 10 * 8 bits
    char figure[400];
    (void)std::snprintf(figure, sizeof figure, "%.4f", 1000.0 * frame_s * 100.0);
    ASSERT_STREQ(figure, "23.8000");

    // Each timestamp the end of its frame: the log's span runs from the
    // first frame's start, 238 us before its first second, to its last
    // frame's end; a whole second holds the bit time of 1000 frames.
    const outcome csv = run("-b 500000 --csv LOG", millisecond_log(2));
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "record,interface,start,seconds,frames,error_frames,remote_frames,error_percent,"
              "remote_percent,load_percent,worst_percent,over_100,peak_load_percent,peak_start,"
              "rank,identifier,bus_seconds,lines,skipped_lines,behind_frames,worst_bus_seconds,"
              "bitrate,data_bitrate,identifiers,bus_seconds_error,file,kind,passed_over");
    EXPECT_NE(csv.out.find("interval,can0,1700000000,1.000000000,1000,0,0,0.0000,0.0000,23.8000,"
                           "27.0000,0,,,,,0.238000000,,,,0.270000000,,,,,,,\n"),
              std::string::npos)
        << csv.out;
    const double span = 1.999 + frame_s;
    (void)std::snprintf(figure, sizeof figure,
                        "summary,can0,1699999999.%09.0f,%.9f,2000,0,0,0.0000,0.0000,%.4f,%.4f,0,"
                        "23.8000,1700000000,,,%.9f,,,,%.9f,500000,0,exact,0.000000000,,,\n",
                        (1 - frame_s) * 1e9, span, 2000 * frame_s / span * 100,
                        2000 * worst_s / span * 100, 2000 * frame_s, 2000 * worst_s);
    EXPECT_NE(csv.out.find(figure), std::string::npos) << figure << "\n" << csv.out;
    (void)std::snprintf(figure, sizeof figure,
                        "identifier,can0,,,2000,,,,,%.4f,,,,,1,123,%.9f,,,,,,,,0.000000000,,,\n",
                        2000 * frame_s / span * 100, 2000 * frame_s);
    EXPECT_NE(csv.out.find(figure), std::string::npos) << figure << "\n" << csv.out;
    EXPECT_NE(csv.out.find("total,,,,2000,,,,,,,,,,,,,2000,0,0,,,,,,,,\n"), std::string::npos)
        << csv.out;

    // One second: its interval ends with the log, 1 ms short, and holds the
    // bit time of 999 frames; the sliver before it is no peak.
    const outcome json = run("-b 500k --json LOG", millisecond_log(1));
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("{\"record\":\"interval\",\"interface\":\"can0\",\"start\":1700000000,"
                            "\"seconds\":0.999000000,\"frames\":1000,\"error_frames\":0,"
                            "\"remote_frames\":0,\"error_percent\":0.0000,\"remote_percent\":0.0000,"
                            "\"load_percent\":23.8000,\"worst_percent\":27.0000,\"over_100\":false,"
                            "\"bus_seconds\":0.237762000,\"worst_bus_seconds\":0.269730000}\n"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"peak_load_percent\":23.8000,\"peak_start\":1700000000,"),
              std::string::npos)
        << json.out;
    (void)std::snprintf(figure, sizeof figure,
                        "\"busiest\":[{\"identifier\":\"123\",\"frames\":1000,"
                        "\"bus_seconds\":0.238000000,\"load_percent\":%.4f,"
                        "\"bus_seconds_error\":0.000000000}]}\n",
                        1000 * frame_s / (0.999 + frame_s) * 100);
    EXPECT_NE(json.out.find(figure), std::string::npos) << figure << "\n" << json.out;
    EXPECT_NE(json.out.find("{\"record\":\"total\",\"lines\":1000,\"frames\":1000,"
                            "\"skipped_lines\":0,\"behind_frames\":0}\n"),
              std::string::npos)
        << json.out;

    // Plain columns, rates per interface, gzip read as it is, a load above
    // 100% shown and flagged: at 100 kbit/s each frame is longer than the
    // millisecond between two, and the part of each before the one ahead's
    // end runs into the interval before.
    write_file(scratch("two.log.gz"), gzip(millisecond_log(1) + millisecond_log(1, "can1")));
    const outcome plain = run("-b can0=500k -b can1=100000 '" + scratch("two.log.gz") + "'", "");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("1700000000           can0                  1000    23.80    27.00"),
              std::string::npos)
        << plain.out;
    const double slow_s = frame_s * 5;
    (void)std::snprintf(figure, sizeof figure,
                        "1700000000           can1                  1000 %8.2f %8.2f"
                        "    0.00    0.00  !\n",
                        (999 * slow_s - (slow_s - 0.001)) / 0.999 * 100,
                        (999 * worst_s * 5 - (worst_s * 5 - 0.001)) / 0.999 * 100);
    EXPECT_NE(plain.out.find(figure), std::string::npos) << figure << "\n" << plain.out;
    EXPECT_NE(plain.out.find("can1: 2 intervals above 100% (marked !)"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("can0: bit rate 500000 bit/s\n"), std::string::npos) << plain.out;
}

// --svg names its target, which is never one of the logs: a target that is
// one of them, or standard input's file, is refused before anything is read
// (the log left as it was), and any other is replaced only by a whole chart,
// with the permissions it had, nothing else left in its folder.
TEST(Program, TheChartNeverDestroysItsInput)
{
    const std::string log = millisecond_log(1);
    for (const char *arguments : {"-b 500k --svg LOG LOG", "-b 500k --svg LOG"}) {
        const outcome o = run(arguments, log);
        EXPECT_EQ(o.status, 2) << arguments;
        EXPECT_NE(o.err.find("refused, it would be overwritten"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "") << arguments;
        EXPECT_EQ(read_file(scratch("in.log")), log) << arguments;
    }

    const std::string folder = scratch("chart-folder");
    (void)mkdir(folder.c_str(), 0755);
    const std::string chart = folder + "/load.svg";
    write_file(chart, "an older chart");
    ASSERT_EQ(chmod(chart.c_str(), 0640), 0);
    const outcome o = run("-b 500k --svg '" + chart + "' LOG", log);
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string drawn = read_file(chart);
    EXPECT_EQ(drawn.rfind("<?xml", 0), 0u);
    EXPECT_NE(drawn.find("</svg>\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(chart.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"load.svg"});
    (void)std::remove(chart.c_str());
    (void)rmdir(folder.c_str());
}

// No log named and a terminal on standard input: the usage, not a wait for
// lines that nobody types.
TEST(Program, ATerminalOnStandardInputIsNoLog)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string command = std::string("timeout 10 '") + BUSMETER_PROGRAM + "' -b 500k <'" +
                                terminal + "' >/dev/null 2>'" + scratch("err") + "'";
    const int status = std::system(command.c_str()); // NOLINT(cert-env33-c): the program under test
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = read_file(scratch("err"));
    EXPECT_NE(err.find("no log named, and standard input is a terminal"), std::string::npos) << err;
    EXPECT_NE(err.find("usage: busmeter"), std::string::npos) << err;
}

namespace {

// A PNG's pixels, as rsvg-convert writes them: 8-bit RGB or RGBA, not
// interlaced.
struct picture {
    unsigned width = 0;
    unsigned height = 0;
    std::size_t channels = 0;
    // Rows from top to bottom without filter bytes or padding: pixel (x, y) starts at (y * width +
    // x) * channels.
    std::vector<unsigned char> pixels;
};

std::uint32_t big_endian(const std::string &s, std::size_t at)
{
    // Each byte goes through unsigned char first, since a negative char would spread its sign over
    // the higher bytes. The bytes 00 00 03 C0 give 960. The caller must make sure that four bytes
    // are there.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at]) << 24 |
                                      static_cast<unsigned char>(s[at + 1]) << 16 |
                                      static_cast<unsigned char>(s[at + 2]) << 8 |
                                      static_cast<unsigned char>(s[at + 3]));
}

int paeth(int a, int b, int c)
{
    // Chooses the neighbour closest to a + b - c, with ties going to a, then b, as PNG prescribes.
    // For a = 10, b = 20, c = 15 the estimate is 15 and c is taken.
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the PNG filter of one row in place of its raw bytes; false for an
// unknown filter.
bool unfilter_row(unsigned char filter, const unsigned char *line, unsigned char *row,
                  const unsigned char *up, std::size_t stride, std::size_t bpp)
{
    // The filter is the index into the five predictions below, so this check also keeps that
    // access in range.
    if (filter > 4)
        return false;
    // Must run from left to right: a is a byte of this row already restored, one whole pixel back
    // and so of the same channel. Neighbours outside the picture count as 0.
    for (std::size_t x = 0; x < stride; ++x) {
        const int a = x >= bpp ? row[x - bpp] : 0;
        const int b = up ? up[x] : 0;
        const int c = up && x >= bpp ? up[x - bpp] : 0;
        const int predicted[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
        // The cast keeps the sum modulo 256, as the filter needs: 250 with a prediction of 10
        // gives 4.
        row[x] = static_cast<unsigned char>(line[x] + predicted[filter]);
    }
    return true;
}

bool decode_png(const std::string &png, picture *out)
{
    if (png.size() < 8 || png.compare(1, 3, "PNG") != 0)
        return false;
    std::string compressed;
    // A chunk is four bytes of length, four of type, the data and four of checksum, hence the step
    // of 12 + length. The first chunk starts behind the 8-byte signature.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = big_endian(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") {
            out->width = big_endian(png, at + 8);
            out->height = big_endian(png, at + 12);
            if (png[at + 16] != 8 || (png[at + 17] != 2 && png[at + 17] != 6) || png[at + 20] != 0)
                return false; // not 8-bit RGB or RGBA, or interlaced
            out->channels = png[at + 17] == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of one zlib stream, cut at arbitrary places, so they are
            // joined before any unpacking.
            compressed += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const std::size_t bpp = out->channels;
    const std::size_t stride = std::size_t{out->width} * bpp;
    // Every row has its filter byte in front, hence stride + 1. A 960 by 480 picture in RGBA
    // unpacks to 3841 * 480 = 1843680 bytes, and any other size is refused below.
    std::vector<unsigned char> raw((stride + 1) * out->height);
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef *>(compressed.data()),
                   static_cast<uLong>(compressed.size())) != Z_OK || size != raw.size())
        return false;
    out->pixels.assign(stride * out->height, 0);
    // From the top down, since a row's filter may refer to the restored row above it. The first
    // row has none and passes null, which unfilter_row reads as zeros.
    for (std::size_t y = 0; y < out->height; ++y) {
        const unsigned char *line = &raw[y * (stride + 1)];
        unsigned char *row = &out->pixels[y * stride];
        const unsigned char *up = y ? &out->pixels[(y - 1) * stride] : nullptr;
        if (!unfilter_row(line[0], line + 1, row, up, stride, bpp))
            return false;
    }
    return true;
}

} // namespace

// The chart rendered by librsvg: the picture has its size, and the exact
// load's line in its colour (#1f77b4 for the first interface) shows.
TEST(Program, TheChartRendersWithItsLines)
{
    const std::string svg = scratch("chart.svg");
    // Removed before the run, so that a picture left by an earlier process with the same number
    // cannot pass for this one.
    const std::string png = scratch("chart.png");
    (void)std::remove(png.c_str());
    // Tenths of a second over three seconds give thirty intervals, so the load is drawn as a line
    // through many points.
    const outcome o = run("-b 500k -i 0.1 --svg '" + svg + "' LOG", millisecond_log(3));
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string command = "rsvg-convert -f png -o '" + png + "' '" + svg + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) // NOLINT(cert-env33-c): the renderer
        << "rsvg-convert failed (Debian: librsvg2-bin)";
    picture p;
    ASSERT_TRUE(decode_png(read_file(png), &p));
    EXPECT_EQ(p.width, 960u);
    EXPECT_EQ(p.height, 480u);
    std::size_t inked = 0;
    std::size_t line = 0;
    for (std::size_t i = 0; i + p.channels <= p.pixels.size(); i += p.channels) {
        const int r = p.pixels[i];
        const int g = p.pixels[i + 1];
        const int b = p.pixels[i + 2];
        // Anything clearly darker than white in some channel: axes, text and lines alike. It shows
        // that the chart as a whole was drawn.
        if (r < 200 || g < 200 || b < 200)
            ++inked;
        // A margin of 40 a channel accepts the edges that the renderer blends with the background.
        // Red, for one, may be anything below 71.
        if (std::abs(r - 0x1f) < 40 && std::abs(g - 0x77) < 40 && std::abs(b - 0xb4) < 40)
            ++line;
    }
    // Lower limits and not exact counts, because smoothing and fonts vary between renderers.
    EXPECT_GT(inked, 2000u);
    EXPECT_GT(line, 500u);
}

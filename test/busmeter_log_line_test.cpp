// busmeter's log lines: what a line says, and lines out of an input, plain or
// compressed (the compressed files made here through zlib and liblzma).

#include "echoprobe/lib.h"
#include "frame_memo.h"
#include "input.h"
#include "log_line.h"
#include "usual_lines.h"
#include "usual_text.h"

#include <gtest/gtest.h>

#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace busmeter;

namespace {

struct parsed {
    line_fault fault;
    log_record record; // its name points into the text, which is gone: see name
    std::string name;
};

parsed parse(const std::string &text)
{
    // In a block of its exact size: nothing past the line is read.
    auto exact = std::make_unique<char[]>(text.size());
    std::memcpy(exact.get(), text.data(), text.size());
    parsed p{};
    p.fault = parse_log_line(exact.get(), text.size(), &p.record);
    if (p.fault == line_fault::none)
        p.name.assign(p.record.name, p.record.name_length);
    return p;
}

std::string scratch_path(const char *name)
{
    return testing::TempDir() + "busmeter_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

std::string gzip(const std::string &text)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string xz(const std::string &text)
{
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    std::size_t used = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                      reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                      reinterpret_cast<uint8_t *>(out.data()), &used, out.size()),
              LZMA_OK);
    out.resize(used);
    return out;
}

struct read_back {
    std::vector<std::string> lines; // "!" for a line too long
    next_line last;
    std::string error;
};

// Up to count more lines into *into, as busmeter reads them: a line longer
// than MAX_LINE is "!", whether it was passed over or returned whole
// (busmeter calls both too long). Each line's number is its place.
next_line read_more(line_reader *reader, std::size_t count, std::vector<std::string> *into)
{
    for (; count > 0; --count) {
        char *line;
        std::size_t length;
        const next_line next = read_line(reader, &line, &length);
        if (next == next_line::end || next == next_line::failed)
            return next;
        into->push_back(next == next_line::line ? std::string(line, length) : "!");
        if (into->back().size() > MAX_LINE)
            into->back() = "!";
        EXPECT_EQ(reader->line_number, into->size());
    }
    return next_line::line;
}

// A log opened and its lines started; both given back at the end.
struct started_log {
    std::unique_ptr<input_file> in = std::make_unique<input_file>();
    std::unique_ptr<line_reader> reader = std::make_unique<line_reader>();
    bool opened;

    explicit started_log(const std::string &path, std::size_t buffer = READ_BUFFER)
        : opened(open_input(in.get(), path.c_str()))
    {
        if (opened)
            opened = start_lines(reader.get(), in.get(), buffer);
    }
    started_log(const started_log &) = delete;
    started_log &operator=(const started_log &) = delete;
    ~started_log()
    {
        if (opened)
            stop_lines(reader.get());
        close_input(in.get());
    }
};

read_back read_all(const std::string &path)
{
    started_log log(path);
    read_back result{};
    result.last = log.opened ? read_more(log.reader.get(), SIZE_MAX, &result.lines)
                             : next_line::failed;
    result.error = log.in->error;
    return result;
}

// The lines of a text as read_more gives them.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(end - at > MAX_LINE ? "!" : text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A log of usual lines, each piece placed at its offset (in order), up to
// size bytes, and the tail after them.
struct placed {
    std::size_t at;
    std::string bytes;
};

std::string log_of(std::size_t size, const std::vector<placed> &pieces, const std::string &tail)
{
    const std::string usual = "(1700000000.123456) can0 123#1122334455667788\n";
    std::string text;
    const auto fill_to = [&](std::size_t at) {
        while (text.size() + usual.size() < at)
            text += usual;
        if (text.size() < at)
            text += std::string(at - text.size() - 1, 'p') + "\n";
    };
    for (const placed &piece : pieces) {
        fill_to(piece.at);
        text += piece.bytes;
    }
    fill_to(size - tail.size());
    return text + tail;
}

// A file of a few buffers of the smallest size.
constexpr std::size_t LARGE_LOG = 3 * MIN_READ_BUFFER + 5000;

} // namespace

TEST(LogLine, TheFieldsOfALine)
{
    const parsed p = parse("(1700000000.123456) can0 123#DEADBEEF");
    ASSERT_EQ(p.fault, line_fault::none);
    EXPECT_EQ(p.record.time_ns, 1700000000123456000);
    EXPECT_EQ(p.name, "can0");
    EXPECT_EQ(p.record.mtu, CAN_MTU);
    EXPECT_EQ(p.record.frame.can_id, 0x123u);
    EXPECT_EQ(p.record.frame.len, 4);
    EXPECT_EQ(p.record.frame.data[3], 0xEF);
}

// Fractions of any length up to nanoseconds, in the usual form or not.
TEST(LogLine, TimestampsOfEveryPrecision)
{
    const std::pair<const char *, std::int64_t> cases[] = {
        {"(1700000000.1) can0 123#", 1700000000100000000},
        {"(1700000000.123) can0 123#", 1700000000123000000},
        {"(1700000000.123456) can0 123#", 1700000000123456000},
        {"(1700000000.123456789) can0 123#", 1700000000123456789},
        {"(0.000001) can0 123#", 1000},
        {"(12.5) vcan0 123#", 12500000000},
        {"(9223372035.999999) can0 123#", 9223372035999999000}, // the last that fits
    };
    for (const auto &[text, ns] : cases) {
        const parsed p = parse(text);
        EXPECT_EQ(p.fault, line_fault::none) << text;
        EXPECT_EQ(p.record.time_ns, ns) << text;
    }
}

// What may come after the frame, and names at their limits.
TEST(LogLine, WhatALineMayHold)
{
    const char *const good[] = {
        "(1700000000.000001) can0 123#11 R",                      // a direction after it
        "(1700000000.000001) can0 123#11 anything at all \x80",   // ignored text
        "(1700000000.000001) can0 123#11\r",                      // a carriage return
        "(1700000000.000001) abcdefghijklmno 123#11",             // 15 bytes
        "(1700000000.000001) can0 12345678##100112233445566778899AABBCCDDEEFF",
        "(1700000000.000001) can0 123#R",
    };
    for (const char *text : good)
        EXPECT_EQ(parse(text).fault, line_fault::none) << text;
    EXPECT_EQ(parse("(1700000000.000001) can0 12345678##100112233").record.mtu, CANFD_MTU);
}

// Names of printable bytes alone; a control byte anywhere makes the line
// binary.
TEST(LogLine, NamesOfPrintableBytes)
{
    const std::pair<std::string, line_fault> cases[] = {
        {"(1.000001) abcdefghijklmno 123#", line_fault::none},
        {"(1.000001) ab\xC3\xA9 123#", line_fault::bad_interface},
        {"(1.000001) abcdefgh\x80jklmn 123#", line_fault::bad_interface},
        {"(1.000001) abcdefghijklmn\x7F 123#", line_fault::binary},
        {"(1.000001) ab\x01 123#", line_fault::binary},
        {"(1.000001)  123#", line_fault::bad_interface},
        {"(1.000001) can0\t123#", line_fault::bad_interface},
        {"(1.000001) can0", line_fault::bad_frame},
    };
    for (const auto &[text, fault] : cases)
        EXPECT_EQ(parse(text).fault, fault) << text;
}

// The name and the frame text found wherever they stand: every name length,
// frame texts from short to longer than several blocks of the search, lines
// shorter than a block, with and without text after the frame.
TEST(LogLine, FieldsWhereverTheyStand)
{
    const std::string long_data(128, 'A');
    const std::string frames[] = {"123#", "123#11", "123#1122334455667788", "12345678#R",
                                  "12345678##1" + long_data};
    for (const char *timestamp : {"(1.5) ", "(1700000000.123456) "})
        for (std::size_t name_length = 1; name_length <= 15; ++name_length)
            for (const std::string &frame : frames)
                for (const char *after : {"", " R", " x y"}) {
                    std::string name;
                    for (std::size_t i = 0; i < name_length; ++i)
                        name.push_back(static_cast<char>('a' + i));
                    std::string line = timestamp;
                    line += name;
                    line += ' ';
                    line += frame;
                    line += after;
                    const parsed p = parse(line);
                    ASSERT_EQ(p.fault, line_fault::none) << line;
                    EXPECT_EQ(p.name, name) << line;
                    struct canfd_frame expected {};
                    EXPECT_EQ(p.record.mtu, parse_canframe(frame.c_str(), &expected)) << line;
                    EXPECT_EQ(std::memcmp(&p.record.frame, &expected, sizeof expected), 0) << line;
                }
}

// The usual line's one-look reading against the whole reading: for lines of
// the usual form and each of them with one byte changed at each place,
// wherever read_usual_line takes a line, read_usual_frame reads what
// parse_log_line reads, and so does parse_log_line with another usual
// timestamp before the same tail. The window behind the line holds spaces
// and line ends, which must not count.
TEST(LogLine, TheUsualLineReadAsAWholeLineIs)
{
    const std::string bases[] = {
        "(1700000000.123456) can0 123#1122334455667788",
        "(1700000000.999999) vcan12 18DA1234#1122334455667788 T",
        "(1699999999.000000) n 12345678#R",
        "(1700000000.123456) abcdefghijklmno 7FF##3001122",
        "(1700000000.123456) abcdefghijklmnop 123#11",
        "(1700000000.123456) can0 123#11\r",
        "(1700000000.123456) can0 123#1122 x y\r",
        "(1700000000.123456) can0 123#1G",
        "(1700000000.123456) can0 20000080#0000000000000000",
        // Spaces and the line end about the third block's end, and at the window's.
        "(1700000000.123456) can0 18DA1234#112233445566 T",
        "(1700000000.123456) can0 18DA1234#11223344556677 T",
        "(1700000000.123456) can0 18DA1234#1122334455667788 ab",
        "(1700000000.123456) can0 18DA1234#1122334455667788 abcdefghijklm",
        "(1700000000.123456) can0 18DA1234#1122334455667788 abcdefghijklmn",
        // The texts read in one pass, and those next to them left to the parser.
        "(1700000000.123456) can0 abc#",
        "(1700000000.123456) c fFf#deadBEEF01 x",
        "(1700000000.123456) can0 1fffffff#a1b2c3d4e5f60718",
        "(1700000000.123456) can0 3FFFFFFF#00",
        "(1700000000.123456) can0 123#112233445566778",
        "(1700000000.123456) can0 123#1122334455667788AB",
    };
    const char changes[] = {' ', '\t', '\r', '\0', '\x1F', '\x7F', '\x80', 'x', '#', '.', '(', ')', '9', 'R',
                            'a', 'F', ':', '/'};
    std::size_t taken = 0;
    std::size_t named_taken = 0;
    const auto check = [&taken, &named_taken](const std::string &line) {
        SCOPED_TRACE(line);
        std::vector<char> buffer(USUAL_WINDOW + FRAME_TEXT_ROOM + line.size(), ' ');
        for (std::size_t i = line.size() + 1; i < buffer.size(); i += 3)
            buffer[i] = '\n';
        std::memcpy(buffer.data(), line.data(), line.size());
        buffer[line.size()] = '\n';
        seconds_memo seconds{};
        usual_line usual{};
        if (!read_usual_line(buffer.data(), &seconds, &usual))
            return;
        ++taken;
        ASSERT_EQ(usual.length, line.size() + 1);
        std::string whole = line + '\n';
        log_record expected{};
        const line_fault fault = parse_log_line(whole.data(), line.size(), &expected);
        log_record record{};
        ASSERT_EQ(read_usual_frame(usual, &record), fault);
        // Read as a tail of a known name, wherever the line's is one of them:
        // the same record, or nothing.
        for (const char *name : {"can0", "can", "vcan12", "n", "c", "abcdefghijklmno"}) {
            usual_name known{};
            set_usual_name(&known, name, std::strlen(name));
            log_record named{};
            if (!read_named_usual_frame(usual, known, &named))
                continue;
            ++named_taken;
            ASSERT_EQ(fault, line_fault::none) << name;
            EXPECT_EQ(named.time_ns, record.time_ns);
            EXPECT_EQ(named.name, record.name);
            EXPECT_EQ(named.name_length, record.name_length);
            EXPECT_EQ(named.mtu, record.mtu);
            EXPECT_EQ(std::memcmp(&named.frame, &record.frame, sizeof record.frame), 0);
        }
        // The line as it was: the parse's mark behind the text taken away.
        EXPECT_EQ(std::string(buffer.data(), line.size()), line);
        // Another usual timestamp before the same tail: the same reading.
        std::string other = "(1600000001.000002) " + line.substr(USUAL_TAIL_AT) + '\n';
        log_record again{};
        ASSERT_EQ(parse_log_line(other.data(), line.size(), &again), fault);
        if (fault != line_fault::none)
            return;
        EXPECT_EQ(record.time_ns, expected.time_ns);
        EXPECT_EQ(record.name - buffer.data(), expected.name - whole.data());
        EXPECT_EQ(record.name_length, expected.name_length);
        EXPECT_EQ(record.mtu, expected.mtu);
        EXPECT_EQ(std::memcmp(&record.frame, &expected.frame, sizeof expected.frame), 0);
        EXPECT_EQ(again.name - other.data(), expected.name - whole.data());
        EXPECT_EQ(again.mtu, expected.mtu);
        EXPECT_EQ(std::memcmp(&again.frame, &expected.frame, sizeof expected.frame), 0);
        EXPECT_EQ(again.time_ns, 1600000001000002000);
    };
    for (const std::string &base : bases) {
        check(base);
        for (std::size_t at = 0; at < base.size(); ++at)
            for (const char change : changes) {
                std::string line = base;
                line[at] = change;
                check(line);
            }
    }
    // Most lines are taken, the usual ones among them; and many as named,
    // where read_usual_text reads texts at all (a host without SSE2 leaves
    // every text to the parser, and no line is read as named).
    EXPECT_GT(taken, std::size(bases) * 100);
    struct canfd_frame probe {};
    const std::string usual_text = "123#11" + std::string(USUAL_TEXT_READ, ' ');
    if (read_usual_text(usual_text.c_str(), 6, &probe) != 0)
        EXPECT_GT(named_taken, std::size(bases) * 10);
    else
        EXPECT_EQ(named_taken, 0u);
}

// A byte that is no name byte caught at every place of the name, and a
// control byte or DEL at every place of a line.
TEST(LogLine, NoTextBytesWhereverTheyStand)
{
    for (std::size_t name_length = 1; name_length <= 15; ++name_length)
        for (std::size_t at = 0; at < name_length; ++at)
            for (const auto &[byte, fault] : {std::pair{'\x80', line_fault::bad_interface},
                                              std::pair{'~', line_fault::none},
                                              std::pair{'!', line_fault::none}}) {
                std::string name(name_length, 'n');
                name[at] = byte;
                std::string line = "(1.5) ";
                line += name;
                line += " 123#";
                EXPECT_EQ(parse(line).fault, fault) << line;
            }
    // In a line shorter than a block of the search and in a longer one; bytes
    // above 0x7F after the frame are text.
    for (const std::string base : {"(1.5) a 123#11", "(1.5) can0 123#1122334455667788 x y z"})
        for (std::size_t at = 0; at < base.size(); ++at)
            for (const char byte : {'\x01', '\x1F', '\x7F'}) {
                std::string line = base;
                line[at] = byte;
                EXPECT_EQ(parse(line).fault, line_fault::binary) << at << " " << int{byte};
            }
    EXPECT_EQ(parse("(1.5) can0 123#1122334455667788 x\ty\xFF").fault, line_fault::none);
}

// Lines split right across reads and buffer ends, a last line without a line
// end, and a line longer than a log line passed over to its end.
TEST(LogLine, LinesOutOfAnInput)
{
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 40000; ++i) {
        std::string line = "(1700000000." + std::to_string(100000 + i) + ") can0 123#" +
                           std::string(static_cast<std::size_t>(i % 9) * 2, 'A');
        text += line + "\n";
        expected.push_back(line);
        if (i == 20000) {
            text += std::string(3 * READ_BUFFER / 2, 'x') + "\n";
            expected.emplace_back("!");
        }
    }
    text += "(1700000001.0) can0 7FF#";
    expected.emplace_back("(1700000001.0) can0 7FF#");

    const std::string path = scratch_path("lines.log");
    write_file(path, text);
    const read_back plain = read_all(path);
    EXPECT_EQ(plain.last, next_line::end);
    EXPECT_EQ(plain.lines, expected);

    write_file(path, gzip(text));
    const read_back gz = read_all(path);
    EXPECT_EQ(gz.last, next_line::end) << gz.error;
    EXPECT_EQ(gz.lines, expected);

    write_file(path, xz(text));
    const read_back x = read_all(path);
    EXPECT_EQ(x.last, next_line::end) << x.error;
    EXPECT_EQ(x.lines, expected);
}

// gzip members one after another read as one log (gzip -c a >> log.gz); a
// compressed file cut short, or with junk behind it, is an error.
TEST(LogLine, CompressedFilesWholeOrNot)
{
    const std::string a = "(1.000001) can0 123#11\n";
    const std::string b = "(2.000001) can0 123#22\n";
    const std::string path = scratch_path("members.log.gz");
    write_file(path, gzip(a) + gzip(b));
    EXPECT_EQ(read_all(path).lines, (std::vector<std::string>{a.substr(0, a.size() - 1),
                                                               b.substr(0, b.size() - 1)}));
    // Two xz streams one after another (xz -c a >> log.xz) read as one log.
    write_file(path, xz(a) + xz(b));
    EXPECT_EQ(read_all(path).lines, (std::vector<std::string>{a.substr(0, a.size() - 1),
                                                               b.substr(0, b.size() - 1)}));

    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "(1700000000.000001) can0 123#1122334455667788\n";
    const std::string cases[][2] = {
        {gzip(many).substr(0, gzip(many).size() / 2), "truncated gzip data"},
        {gzip(many).substr(0, gzip(many).size() - 4), "truncated gzip data"},
        {gzip(many) + "junk", "data after the end of the gzip stream"},
        {xz(many).substr(0, xz(many).size() / 2), "truncated xz data"},
        {xz(many).substr(0, xz(many).size() - 1), "xz data"},
    };
    for (const auto &c : cases) {
        write_file(path, c[0]);
        const read_back r = read_all(path);
        EXPECT_EQ(r.last, next_line::failed) << c[1];
        EXPECT_NE(r.error.find(c[1]), std::string::npos) << r.error;
    }
    const read_back missing = read_all(scratch_path("no-such-file"));
    EXPECT_EQ(missing.last, next_line::failed);
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
}

namespace {

// gzip of stored blocks (no compression): its size is the text's and 23
// bytes, so that a member ends where a test wants it to.
std::string stored_gzip(const std::string &text)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// xz in blocks of block_size bytes of text, as xz -T writes it: each block's
// sizes in its header, which the threaded decoder needs.
std::string xz_in_blocks(const std::string &text, std::uint64_t block_size)
{
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = block_size;
    mt.preset = 0;
    mt.check = LZMA_CHECK_CRC64;
    lzma_stream x = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_stream_encoder_mt(&x, &mt), LZMA_OK);
    std::string out(lzma_stream_buffer_bound(text.size()) + 4096, '\0');
    x.next_in = reinterpret_cast<const uint8_t *>(text.data());
    x.avail_in = text.size();
    x.next_out = reinterpret_cast<uint8_t *>(out.data());
    x.avail_out = out.size();
    EXPECT_EQ(lzma_code(&x, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(out.size() - x.avail_out);
    lzma_end(&x);
    return out;
}

read_back read_all_threads(const std::string &path, unsigned threads)
{
    auto in = std::make_unique<input_file>();
    auto reader = std::make_unique<line_reader>();
    read_back result{};
    result.last = next_line::failed;
    if (open_input(in.get(), path.c_str(), threads) &&
        start_lines(reader.get(), in.get(), READ_BUFFER)) {
        result.last = read_more(reader.get(), SIZE_MAX, &result.lines);
        stop_lines(reader.get());
    }
    result.error = in->error;
    close_input(in.get());
    return result;
}

} // namespace

// A gzip member that ends one byte before the end of a read of the file's
// bytes (its raw buffer holds 65536): the next member's magic is split
// across two reads. Every line read, whichever member it is in.
TEST(LogLine, AGzipMemberEndingOneByteBeforeARead)
{
    std::string first;
    while (first.size() < 65512 - 40)
        first += "(1700000000.000001) can0 123#1122334455\n";
    first += std::string(65512 - first.size() - 1, 'p') + "\n";
    const std::string member = stored_gzip(first);
    ASSERT_EQ(member.size(), 65535u);
    const std::string second = "(1700000001.000001) can1 7FF#\n";
    const std::string path = scratch_path("split-members.log.gz");
    write_file(path, member + gzip(second));
    const read_back r = read_all(path);
    EXPECT_EQ(r.last, next_line::end) << r.error;
    EXPECT_EQ(r.lines, lines_of(first + second));
}

// An xz log in blocks reads the same with one decoder thread and with four,
// and so does one cut short: the same lines, then the same error.
TEST(LogLine, XzInBlocksReadsTheSameWithAnyThreads)
{
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "(1700000000." + std::to_string(100000 + i) + ") can0 123#" +
                std::to_string(1000 + i % 9000) + "\n";
    const std::string blocks = xz_in_blocks(text, 64 << 10);
    const std::string path = scratch_path("blocks.log.xz");
    for (const std::string &bytes : {blocks, blocks.substr(0, blocks.size() * 2 / 3)}) {
        write_file(path, bytes);
        const read_back one = read_all_threads(path, 1);
        const read_back four = read_all_threads(path, 4);
        EXPECT_EQ(one.lines, four.lines);
        EXPECT_EQ(one.last, four.last);
        EXPECT_EQ(one.error, four.error);
        if (bytes.size() == blocks.size()) {
            EXPECT_EQ(four.last, next_line::end) << four.error;
            EXPECT_EQ(four.lines, lines_of(text));
        } else {
            EXPECT_EQ(four.last, next_line::failed);
            EXPECT_GT(four.lines.size(), 10000u);
        }
    }
}

// Lines across the ends of the buffer's reads, as they come: long lines
// passed over there, a line of the longest length across one, a last line
// without a line end, and lines appended while the file is read.
TEST(LogLine, LinesAcrossTheBuffersReads)
{
    const std::string long_line = std::string(3000, 'L') + "\n";
    const struct {
        const char *what;
        std::vector<placed> pieces;
        std::string tail;
        std::string appended;
    } cases[] = {
        {"a line across a read's end",
         {{MIN_READ_BUFFER - 20, "(1700000000.5) can0 7FF#0011223344556677 and a comment\n"}}, "",
         ""},
        {"a line that ends a read", {{MIN_READ_BUFFER - 10, "123456789\n"}}, "", ""},
        {"long lines across reads",
         {{MIN_READ_BUFFER - 2000, long_line}, {2 * MIN_READ_BUFFER - 4, long_line}}, "", ""},
        {"a line of the longest length across a read",
         {{MIN_READ_BUFFER - 500, std::string(MAX_LINE, 'M') + "\n"}}, "", ""},
        {"a line one longer than the longest",
         {{MIN_READ_BUFFER - 500, std::string(MAX_LINE + 1, 'M') + "\n"}}, "", ""},
        {"no line end at the end", {}, "(1700000001.0) can0 7FF#", ""},
        {"lines appended while it is read", {}, "(1700000001.0) can0 7FF",
         "#11\n(1700000002.000001) can1 456#22\n"},
    };
    const std::string path = scratch_path("large.log");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = log_of(LARGE_LOG, c.pieces, c.tail);
        ASSERT_EQ(text.size(), LARGE_LOG);
        write_file(path, text);
        const started_log log(path, MIN_READ_BUFFER);
        ASSERT_TRUE(log.opened) << log.in->error;
        if (!c.appended.empty()) {
            std::FILE *f = std::fopen(path.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            std::fputs(c.appended.c_str(), f);
            ASSERT_EQ(std::fclose(f), 0);
        }
        std::vector<std::string> lines;
        EXPECT_EQ(read_more(log.reader.get(), SIZE_MAX, &lines), next_line::end) << log.in->error;
        EXPECT_EQ(lines, lines_of(text + c.appended));
    }
}

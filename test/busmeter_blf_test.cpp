// busmeter's reader of Vector BLF logs, on files built here as the format
// lays them out (the file header, log containers stored or compressed with
// zlib, object headers of versions 1 and 2, the frame objects' fields): the
// objects python-can's writer never writes, the faults of one object, and
// files that cannot be read to their end.

#include "support/source_reading.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace busmeter;

namespace {

// Objects are stamped in nanoseconds unless their flags say otherwise, so 2 * MS as a stamp is 2
// ms after the file's start.
constexpr std::int64_t MS = 1000000;

// Shifting and casting keep the low 8 bits at each step, so the bytes come out in little-endian
// order on a host of either byte order.
void le16(std::string *out, std::uint16_t v)
{
    out->push_back(static_cast<char>(v));
    out->push_back(static_cast<char>(v >> 8));
}

// The lowest byte goes first: 0x80000123 becomes 23 01 00 80.
void le32(std::string *out, std::uint32_t v)
{
    for (int shift = 0; shift <= 24; shift += 8)
        out->push_back(static_cast<char>(v >> shift));
}

// The low half goes first, and each cast to 32 bits drops the rest.
void le64(std::string *out, std::uint64_t v)
{
    le32(out, static_cast<std::uint32_t>(v));
    le32(out, static_cast<std::uint32_t>(v >> 32));
}

// The file header: 144 bytes, the start 2023-11-14 22:13:20.500 (local
// time, here UTC), the file's size as claimed.
std::string file_header(std::uint64_t claimed_size = 0)
{
    std::string out = "LOGG";
    le32(&out, 144);
    out.append(8, '\0'); // application and format versions
    le64(&out, claimed_size);
    le64(&out, 0); // inflated size
    le32(&out, 0); // objects
    le32(&out, 0);
    // These are the fields of a SYSTEMTIME in their order: year, month, day of the week (2 is
    // Tuesday), day, hour, minute, second, millisecond. The 40 bytes written before them put the
    // year at bytes 40 and 41, where a test below overwrites it.
    const std::uint16_t start[] = {2023, 11, 2, 14, 22, 13, 20, 500};
    for (std::uint16_t field : start)
        le16(&out, field);
    out.append(16, '\0'); // the end
    // The fields written so far take 72 bytes; zeros fill the header up to the 144 it gives as its
    // own size.
    out.resize(144, '\0');
    return out;
}

// The version sets the layout of the object header and the flags the unit of its timestamp. {2, 1}
// is a version 2 header that counts in steps of 10 us, so its stamp 100 is 1 ms.
struct header_form {
    std::uint16_t version = 1;
    std::uint32_t flags = 2; // TIME_ONE_NANS
};

// One object: its header, its body, the padding (size mod 4) behind it.
std::string object(std::uint32_t type, const std::string &body, std::uint64_t stamp,
                   header_form form = {})
{
    // Both versions share 16 bytes: signature, header size, version, object size and type. Version
    // 1 adds 16 for flags, two short fields and the stamp; version 2 adds 24, as it has a second
    // 64-bit time. A change to the fields below has to change these sizes as well.
    const std::uint16_t header_size = form.version == 2 ? 40 : 32;
    // The size counts header and body but not the padding, so a reader has to step over the
    // padding on its own.
    const auto size = static_cast<std::uint32_t>(header_size + body.size());
    std::string out = "LOBJ";
    le16(&out, header_size);
    le16(&out, form.version);
    le32(&out, size);
    le32(&out, type);
    le32(&out, form.flags);
    if (form.version == 2) {
        out.push_back('\0'); // timestamp status
        out.push_back('\0');
        le16(&out, 0);
        le64(&out, stamp);
        le64(&out, 0);
    } else {
        le16(&out, 0);
        le16(&out, 0);
        le64(&out, stamp);
    }
    out += body;
    // The padding is size % 4 bytes, not the distance to the next multiple of 4: an object of 43
    // bytes gets 3, where rounding up would take 1.
    out.append(size % 4, '\0');
    return out;
}

// size goes into compress as the room there is, which compressBound makes large enough for the
// worst case, and comes back as the bytes used; the string is then cut to that.
std::string deflate_bytes(const std::string &bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &size,
                       reinterpret_cast<const Bytef *>(bytes.data()),
                       static_cast<uLong>(bytes.size())),
              Z_OK);
    out.resize(size);
    return out;
}

// A log container of the objects, compressed or stored; claimed is the
// inflated size it claims (by default the true one).
std::string container(const std::string &objects, bool compressed,
                      std::int64_t claimed = -1)
{
    const std::string data = compressed ? deflate_bytes(objects) : objects;
    // A container has the 16-byte base header and 16 bytes of its own fields ahead of the data.
    // The size is that of the data as stored, so for zlib it is the compressed size.
    const auto size = static_cast<std::uint32_t>(32 + data.size());
    std::string out = "LOBJ";
    le16(&out, 16);
    le16(&out, 1);
    le32(&out, size);
    le32(&out, 10);
    le16(&out, compressed ? 2 : 0);
    out.append(6, '\0');
    // A negative claimed stands for the true inflated size. Other values go in as they are, which
    // lets a test claim one byte too many or too few.
    le32(&out, static_cast<std::uint32_t>(claimed >= 0 ? claimed : std::int64_t(objects.size())));
    out.append(4, '\0');
    out += data;
    out.append(size % 4, '\0');
    return out;
}

// The length code is written as given and not worked out from data, so a test can ask for 15 or
// 16. The body is brought to 16 bytes, 8 of them data, whatever the length of data.
std::string can_message(std::uint16_t channel, std::uint8_t flags, std::uint8_t dlc,
                        std::uint32_t id, const std::string &data)
{
    std::string body;
    le16(&body, channel);
    body.push_back(static_cast<char>(flags));
    body.push_back(static_cast<char>(dlc));
    le32(&body, id);
    body += data;
    body.resize(16, '\0');
    return body;
}

// The fields of can_message come first, then 8 bytes more, which makes a body of 24 bytes.
std::string can_message2(std::uint16_t channel, std::uint8_t dlc, std::uint32_t id,
                         const std::string &data)
{
    std::string body = can_message(channel, 0, dlc, id, data);
    le32(&body, 0);       // frame length in ns
    body.append(4, '\0'); // bit count, reserved
    return body;
}

// The fixed part takes 40 bytes and the data follow at once, without filling. The length code and
// the number of valid data bytes are separate fields: a remote frame can have code 3 and no data.
std::string fd_message_64(std::uint8_t channel, std::uint8_t dlc, std::uint32_t id,
                          std::uint32_t flags, const std::string &data)
{
    std::string body;
    body.push_back(static_cast<char>(channel));
    body.push_back(static_cast<char>(dlc));
    body.push_back(static_cast<char>(data.size()));
    body.push_back('\0'); // tx count
    le32(&body, id);
    le32(&body, 0); // frame length
    le32(&body, flags);
    body.append(16, '\0'); // bit timings, offsets
    le16(&body, 0);        // bit count
    body.push_back('\0');  // direction
    body.push_back('\0');  // ext data offset
    le32(&body, 0);        // crc
    return body + data;
}

// Here 20 bytes of fields are followed by a data area that is 64 bytes whatever the frame carries;
// the valid byte count tells how much of it is data.
std::string fd_message(std::uint16_t channel, std::uint8_t flags, std::uint8_t dlc,
                       std::uint32_t id, std::uint8_t fd_flags, const std::string &data)
{
    std::string body;
    le16(&body, channel);
    body.push_back(static_cast<char>(flags));
    body.push_back(static_cast<char>(dlc));
    le32(&body, id);
    le32(&body, 0);       // frame length
    body.push_back('\0'); // arbitration bit count
    body.push_back(static_cast<char>(fd_flags));
    body.push_back(static_cast<char>(data.size()));
    body.append(5, '\0');
    std::string bytes = data;
    bytes.resize(64, '\0');
    return body + bytes;
}

// Rising byte values, so that a byte lost or moved shows in the comparison: bytes_from(1, 8) is 01
// to 08.
std::string bytes_from(int first, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<char>(first + static_cast<int>(i)));
    return out;
}

// The start that file_header writes, 2023-11-14 22:13:20.500 UTC, in nanoseconds since the epoch.
// An object's time is this plus its stamp.
constexpr std::int64_t START = 1700000000500 * MS;

TEST(BlfReader, ReadsTheObjectsPythonCansWriterDoesNotWrite)
{
    const header_form v2_ten_us{2, 1};
    // The flags 0x1000, 0x2000 and 0x4000 together mark a CAN FD frame with BRS and ESI, the 3
    // behind ## in the compact form; 0x0010 marks a remote frame. Bit 31 of 0x80000123 marks an
    // extended identifier. The type 100 object has none of its CAN FD flags set and must come out
    // as a classic frame.
    std::string objects =
        object(86, can_message2(1, 15, 0x7FF, bytes_from(1, 8)), 100, v2_ten_us) + // 1 ms
        object(101, fd_message_64(2, 10, 0x80000123u, 0x1000 | 0x2000 | 0x4000, bytes_from(0, 16)),
               2 * MS) +
        object(101, fd_message_64(2, 3, 0x124, 0x0010, ""), 3 * MS) +
        object(100, fd_message(3, 0, 2, 0x125, 0, "\x11\x22"), 4 * MS) +
        object(96, std::string(40, 'x'), 5 * MS) + // a global marker
        object(73, std::string(32, '\0'), 6 * MS);
    // This object stands in the file itself, outside a container, and must be read all the same.
    // Its flag 0x80 marks a remote frame, so code 2 with no data gives R2.
    const std::string top = object(1, can_message(4, 0x80, 2, 0x126, ""), 7 * MS);
    // The first object takes 64 bytes, so the cut at byte 100 falls 36 bytes into the second,
    // behind its header. The reader has to join that object across a compressed and a stored
    // container.
    const std::string file =
        file_header() + container(objects.substr(0, 100), true) +
        container(objects.substr(100), false) + top;
    std::vector<seen_frame> want = {
        compact_frame("(0.0) can1 7FF#0102030405060708"),
        compact_frame("(0.0) can2 00000123##3000102030405060708090A0B0C0D0E0F"),
        compact_frame("(0.0) can2 124#R3"),
        compact_frame("(0.0) can3 125#1122"),
        compact_frame("(0.0) can0 20000000#0000000000000000"),
        compact_frame("(0.0) can4 126#R2"),
    };
    // There is no 5, because the global marker stamped 5 ms gives no frame.
    const std::int64_t at[] = {1, 2, 3, 4, 6, 7};
    for (std::size_t i = 0; i < want.size(); ++i)
        want[i].time_ns = START + at[i] * MS;
    const log_read got = read_log(file);
    ASSERT_TRUE(got.opened) << got.reason;
    EXPECT_EQ(got.format, log_format::blf);
    EXPECT_EQ(got.last, source_step::end) << got.reason;
    EXPECT_TRUE(got.bad.empty()) << got.bad.front();
    ASSERT_EQ(got.frames.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(same_frame(got.frames[i], want[i])) << "frame " << i;
    EXPECT_EQ(got.frames[0].frame.__res1, 15) << "length code 15 kept";
    EXPECT_EQ(skipped(got.skips, "BLF object type 96"), 1u);
}

TEST(BlfReader, ReportsObjectsThatCannotBeReadAndReadsOn)
{
    const std::string good = object(1, can_message(1, 0, 1, 0x100, "\x01"), 0);
    std::string no_unit = good;
    // The flags begin at byte 16, behind signature, header size, version, object size and type.
    // They are little-endian, so clearing this byte clears the value 2.
    no_unit[16] = 0; // flags: neither 10 us nor 1 ns
    std::string version3 = good;
    // Byte 6 is the low byte of the header version.
    version3[6] = 3;
    // Length code 16 is one above the largest, and 0x800 is above 7FF without the bit that marks
    // an extended identifier. The type 101 body has 8 bytes where its fields take 40. The good
    // object comes last, so it is read only if the reader gets past all five faults; the numbers
    // count objects and not the container.
    const std::string objects = no_unit + object(1, can_message(1, 0, 16, 0x100, ""), 0) +
                                object(1, can_message(1, 0, 1, 0x800, "\x01"), 0) + version3 +
                                object(101, std::string(8, '\0'), 0) + good;
    const log_read got = read_log(file_header() + container(objects, true));
    const std::vector<std::string> bad = {
        "1: a timestamp of no known unit",
        "2: a CAN message of a length code or identifier out of range",
        "3: a CAN message of a length code or identifier out of range",
        "4: an object header of a version other than 1 or 2",
        "5: a CAN FD message object shorter than its fields",
    };
    EXPECT_EQ(got.bad, bad);
    EXPECT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.last, source_step::end);
}

// A start beyond 2262 (a SYSTEMTIME's year goes to 65535) is no time in
// nanoseconds since the epoch: said once, the times counted from the epoch.
TEST(BlfReader, AStartTimeBeyondNanosecondsIsSaidAndTheFramesRead)
{
    std::string header = file_header();
    // 60000 is 0xEA60, so byte 40 becomes 60 and byte 41 becomes EA.
    header[40] = static_cast<char>(60000 & 0xFF); // the year, little-endian
    header[41] = static_cast<char>(60000 >> 8);
    const log_read got =
        read_log(header + container(object(1, can_message(1, 0, 1, 0x100, "\x01"), 0), true));
    ASSERT_EQ(got.bad.size(), 1u);
    // The number 0 places the fault ahead of the first object.
    EXPECT_EQ(got.bad.front(), "0: a start time in the file header that cannot be read");
    ASSERT_EQ(got.frames.size(), 1u);
    // The object's stamp is 0, so a time under one second shows that it was counted from the epoch
    // and not from some wrapped start.
    EXPECT_LT(got.frames.front().time_ns, std::int64_t{1000000000});
}

TEST(BlfReader, SaysWhereAFileThatCannotBeReadOnStops)
{
    std::string objects;
    for (int i = 0; i < 50; ++i)
        objects += object(1, can_message(1, 0, 8, 0x100, bytes_from(i, 8)),
                          static_cast<std::uint64_t>(i * MS));
    // Each object is a 32-byte header and a 16-byte body, and 48 % 4 leaves no padding. The cut
    // therefore falls between objects, and the first container holds exactly 24 whole ones.
    const std::size_t half = std::size_t{24} * 48; // 24 objects of 48 bytes
    const std::string first = container(objects.substr(0, half), true);
    const std::string second = container(objects.substr(half), true);
    const std::string whole = file_header() + first + second;
    // Only the size claimed in the header differs from that of whole; the header is 144 bytes
    // either way, so whole.size() is also the size of claimed.
    std::string header = file_header(whole.size());
    const std::string claimed = header + first + second;

    std::string corrupt = whole;
    // The second container's data begin 32 bytes into it, so byte 40 lies within the compressed
    // data, behind zlib's two-byte header. The XOR with a value other than 0 is certain to change
    // it.
    corrupt[144 + first.size() + 40] = static_cast<char>(corrupt[144 + first.size() + 40] ^ 0x5A);
    std::string signature = whole;
    signature[144 + first.size()] = 'X';
    // A 0 in frames or position means that the loop below does not check it for that case.
    struct broken {
        const char *what;
        std::string bytes;
        std::size_t frames;
        std::uint64_t position;
        const char *reason; // its start
    };
    // The file cut behind its first container ends between objects, so only the size in its header
    // tells that more should follow. The last case keeps 100 bytes: two objects of 48 and the
    // first 4 bytes of the third, hence 2 frames and position 3.
    const broken cases[] = {
        {"cut in a container", whole.substr(0, whole.size() - 20), 0, 0,
         "a log container cut short"},
        {"cut where its header says it goes on", claimed.substr(0, 144 + first.size()), 24, 25,
         "the file ends at byte"},
        {"corrupt zlib data", corrupt, 24, 0, "corrupt zlib data in a log container"},
        {"no signature", signature, 24, 25, "no object signature"},
        {"inflates to more than it claims",
         file_header() + container(objects, true, std::int64_t(objects.size()) - 1), 0, 0,
         "a log container that inflates to more than it claims"},
        {"inflates to less than it claims",
         file_header() + container(objects, true, std::int64_t(objects.size()) + 1), 0, 0,
         "a log container that inflates to less than it claims"},
        {"an object cut short", file_header() + container(objects.substr(0, 100), false), 2, 3,
         "an object cut short"},
    };
    for (const broken &c : cases) {
        const log_read got = read_log(c.bytes);
        EXPECT_EQ(got.last, source_step::stopped) << c.what;
        if (c.frames > 0) {
            EXPECT_EQ(got.frames.size(), c.frames) << c.what;
        }
        if (c.position > 0) {
            EXPECT_EQ(got.position, c.position) << c.what;
        }
        // rfind with position 0 tests for a prefix, because a reason may go on with details such
        // as a byte offset.
        EXPECT_EQ(got.reason.rfind(c.reason, 0), 0u) << c.what << ": " << got.reason;
    }
    // The same header in front of the uncut file reads through to the end, so a claimed size that
    // is true does no harm.
    const log_read complete = read_log(claimed);
    EXPECT_EQ(complete.last, source_step::end) << complete.reason;
    EXPECT_EQ(complete.frames.size(), 50u);

    // The signature is enough to tell the format, but 24 bytes are too few for the header, so
    // opening fails and no object is reached.
    const log_read no_header = read_log("LOGG" + std::string(20, '\0'));
    EXPECT_FALSE(no_header.opened);
    EXPECT_EQ(no_header.reason, "no BLF file header");
}

} // namespace

// busmeter: pcapng captures, block by block.

#include "pcapng_reader.h"

#include <cstring>

namespace busmeter {

namespace {

// Turns a pcapng stream into log records, one block at a time. A section header sets the byte
// order and empties the interface table, interface blocks fill that table, and packet blocks look
// up their link type, clock and name in it, so blocks must be handled strictly in file order. Each
// pass of the main loop reads a block's opening fields, brings in as much of the block as the
// buffer holds, checks the closing length, acts on the body and only then moves the stream past
// it. Faults within one packet leave the reader usable, while faults in the block structure end
// the reading.
constexpr std::uint32_t SECTION_HEADER = 0x0A0D0D0A;
constexpr std::uint32_t INTERFACE_DESCRIPTION = 1;
constexpr std::uint32_t OBSOLETE_PACKET = 2;
constexpr std::uint32_t SIMPLE_PACKET = 3;
constexpr std::uint32_t ENHANCED_PACKET = 6;
constexpr std::uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;

constexpr std::uint16_t OPT_END = 0;
constexpr std::uint16_t IF_NAME = 2;
constexpr std::uint16_t IF_TSRESOL = 9;
constexpr std::uint16_t IF_TSOFFSET = 14;

constexpr std::size_t BLOCK_FRAME = 12; // type, length, and the length again

// Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 would not fit the
// int it is otherwise promoted to.
std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t be32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// Reads in the current section's byte order, so the result means something only once start_section
// has set big_endian.
std::uint32_t u32(const pcapng_reader *r, const unsigned char *p)
{
    return r->big_endian ? be32(p) : le32(p);
}

std::uint16_t u16(const pcapng_reader *r, const unsigned char *p)
{
    return r->big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                         : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// Both the bytes within each word and the order of the two words follow the section. Packet
// timestamps do not: read_packet joins those itself.
std::uint64_t u64(const pcapng_reader *r, const unsigned char *p)
{
    const std::uint64_t first = u32(r, p);
    const std::uint64_t second = u32(r, p + 4);
    return r->big_endian ? first << 32 | second : second << 32 | first;
}

// The high and low 64 bits of a * b, on hosts without a 128-bit type too.
void multiply_wide(std::uint64_t a, std::uint64_t b, std::uint64_t *high, std::uint64_t *low)
{
    const std::uint64_t a_lo = a & 0xFFFFFFFFu;
    const std::uint64_t a_hi = a >> 32;
    const std::uint64_t b_lo = b & 0xFFFFFFFFu;
    const std::uint64_t b_hi = b >> 32;
    const std::uint64_t lo_lo = a_lo * b_lo;
    const std::uint64_t hi_lo = a_hi * b_lo;
    const std::uint64_t lo_hi = a_lo * b_hi;
    const std::uint64_t hi_hi = a_hi * b_hi;
    // Three terms below 2^32 add up to less than 2^34, so the sum cannot overflow; what it holds
    // above 32 bits is the carry into the high half.
    const std::uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xFFFFFFFFu) + (lo_hi & 0xFFFFFFFFu);
    *low = (middle << 32) | (lo_lo & 0xFFFFFFFFu);
    *high = hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (middle >> 32);
}

// No overflow check: 10^19 is the largest power that 64 bits hold. timestamp_ns asks for 10^10 at
// most, given that usable_time was tested first.
std::uint64_t power_of_ten(unsigned exponent)
{
    std::uint64_t value = 1;
    for (unsigned i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

// A timestamp of the interface's units in ns since the epoch; false when it
// does not fit.
bool timestamp_ns(const pcapng_interface &iface, std::uint64_t units, std::int64_t *out)
{
    std::uint64_t ns = 0;
    if (!iface.binary_resolution) {
        // With exponent 6, 1500000 units times 10^3 are 1500000000 ns. Units finer than a
        // nanosecond are divided instead and cut, not rounded: with exponent 12, 1999 units become
        // 1 ns.
        if (iface.exponent <= 9) {
            if (__builtin_mul_overflow(units, power_of_ten(9 - iface.exponent), &ns))
                return false;
        } else {
            ns = units / power_of_ten(iface.exponent - 9);
        }
    } else {
        // Units of 2^-e seconds are split into whole seconds and a fraction. With e = 10, 1536
        // units are 1 s and 512/1024, and 512 * 10^9 >> 10 gives 500000000 ns. The fraction is
        // below 2^e, so the shifted product stays below 10^9 and loses no high bits. e = 0 is kept
        // apart because a shift by 64 is undefined; usable_time keeps e at 63 or less.
        const unsigned e = iface.exponent;
        const std::uint64_t whole = e == 0 ? units : units >> e;
        const std::uint64_t fraction = e == 0 ? 0 : units & ((std::uint64_t{1} << e) - 1);
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        multiply_wide(fraction, NS_PER_S, &high, &low);
        const std::uint64_t part = e == 0 ? 0 : (high << (64 - e)) | (low >> e);
        if (__builtin_mul_overflow(whole, std::uint64_t{NS_PER_S}, &ns) ||
            __builtin_add_overflow(ns, part, &ns))
            return false;
    }
    // The offset is signed and may move a time back, but a result before the epoch is refused. The
    // output is written only on success.
    std::int64_t offset_ns = 0;
    std::int64_t time = 0;
    if (ns > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_mul_overflow(iface.offset_s, NS_PER_S, &offset_ns) ||
        __builtin_add_overflow(static_cast<std::int64_t>(ns), offset_ns, &time) || time < 0)
        return false;
    *out = time;
    return true;
}

// Ends the reading for good: with done set, later calls return end. A failed stream also shows up
// as missing bytes, so its own error takes precedence over what the caller made of them.
source_step stop(pcapng_reader *r, const char *what)
{
    r->done = true;
    if (r->stream->failed)
        set_fault(&r->fault, r->blocks, "%s", r->stream->error);
    else
        set_fault(&r->fault, r->blocks, "%s (at byte %llu)", what,
                  static_cast<unsigned long long>(stream_offset(r->stream)));
    return source_step::stopped;
}

void read_interface(pcapng_reader *r, const unsigned char *body, std::size_t length)
{
    // Interfaces beyond the table are only counted, so that read_packet can tell their packets
    // from those with a wrong index, and the numbering of later sections still allows for them.
    if (r->interface_count == PCAPNG_INTERFACES) {
        ++r->too_many;
        return;
    }
    pcapng_interface &iface = r->interfaces[r->interface_count];
    iface.number = r->interfaces_before + r->interface_count;
    ++r->interface_count;
    // A body too short for a link type still takes its place in the table, since packets refer to
    // interfaces by position. The preset exponent of 6, microseconds, holds unless an option
    // replaces it.
    iface.linktype = length >= 2 ? u16(r, body) : -1;
    iface.binary_resolution = false;
    iface.exponent = 6;
    iface.offset_s = 0;
    iface.given_length = 0;
    // The options, as far as they are whole.
    std::size_t at = 8;
    while (at + 4 <= length) {
        const std::uint16_t code = u16(r, body + at);
        const std::uint16_t size = u16(r, body + at + 2);
        // The loop condition guarantees at + 4 <= length, so the subtraction cannot wrap. An
        // option running past the bytes in hand ends the list, and those before it stay in force.
        if (code == OPT_END || size > length - at - 4)
            break;
        const unsigned char *value = body + at + 4;
        if (code == IF_NAME) {
            // Closing zeros are not part of the name. One still longer than MAX_NAME is passed
            // over, leaving given_length as it was.
            std::size_t n = size;
            while (n > 0 && value[n - 1] == '\0')
                --n;
            if (n <= MAX_NAME) {
                std::memcpy(iface.given, value, n);
                iface.given[n] = '\0';
                iface.given_length = n;
            }
        } else if (code == IF_TSRESOL && size >= 1) {
            iface.binary_resolution = (value[0] & 0x80) != 0;
            iface.exponent = value[0] & 0x7Fu;
        } else if (code == IF_TSOFFSET && size == 8) {
            iface.offset_s = static_cast<std::int64_t>(u64(r, value));
        }
        // Values are padded to a multiple of 4: a size of 5 takes 8 bytes, so at moves on by 12.
        at += 4 + ((size + 3u) & ~3u);
    }
    // These limits keep the shifts and powers in timestamp_ns in range. An interface outside them
    // is kept, and only its packets are turned down.
    iface.usable_time = iface.binary_resolution ? iface.exponent <= 63 : iface.exponent <= 19;
    iface.name_length = capture_interface_name(iface.name, r->stem, iface.given,
                                               iface.given_length, iface.number);
}

// A packet block's frame; available bytes of its body are in hand.
source_step read_packet(pcapng_reader *r, std::uint32_t type, const unsigned char *body,
                        std::size_t body_length, std::size_t available, log_record *out)
{
    // Both packet types have 20 bytes of fields before the data. They differ in the first word:
    // the obsolete one has a 16-bit interface index there, the enhanced one 32 bits.
    const std::size_t fixed = 20;
    if (body_length < fixed) {
        set_fault(&r->fault, r->blocks, "a packet block of %zu bytes, shorter than its fields",
                  body_length);
        return source_step::bad;
    }
    std::uint32_t interface = 0;
    if (type == ENHANCED_PACKET)
        interface = u32(r, body);
    else
        interface = u16(r, body);
    // The high word comes first in either byte order, so u64 would swap the halves in a
    // little-endian section.
    const std::uint64_t units = static_cast<std::uint64_t>(u32(r, body + 4)) << 32 | u32(r, body + 8);
    const std::uint32_t caplen = u32(r, body + 12);
    const std::uint32_t length = u32(r, body + 16);
    if (interface >= r->interface_count) {
        if (interface < r->interface_count + r->too_many)
            set_fault(&r->fault, r->blocks,
                      "a packet of interface %u, beyond the %zu interfaces read of a section",
                      interface, PCAPNG_INTERFACES);
        else
            set_fault(&r->fault, r->blocks,
                      "a packet of interface %u, which no interface block describes", interface);
        return source_step::bad;
    }
    const pcapng_interface &iface = r->interfaces[interface];
    // Checked against the block's stated length, not the bytes in hand, so a long block that was
    // only partly buffered is not called bad for that.
    if (caplen > body_length - fixed) {
        set_fault(&r->fault, r->blocks, "a packet of %u captured bytes in a block of %zu",
                  caplen, body_length);
        return source_step::bad;
    }
    capture_frame frame;
    char why[sizeof r->fault.reason];
    // For a block longer than the buffer, the captured bytes may reach past what is in hand; the
    // decoder is told only of those present.
    const std::size_t in_hand = available - fixed < caplen ? available - fixed : caplen;
    const capture_result result =
        read_can_capture(iface.linktype, body + fixed, in_hand, length,
                         r->big_endian ? id_order::big : id_order::little, &frame, why, sizeof why);
    if (result == capture_result::skipped) {
        count_skip(&r->skips, why);
        return source_step::end; // nothing to give: the caller reads on
    }
    if (result == capture_result::bad) {
        set_fault(&r->fault, r->blocks, "%s", why);
        return source_step::bad;
    }
    // Tested after the frame is decoded, so a skipped packet is never reported for its time.
    // usable_time must come first, as timestamp_ns relies on its limits.
    if (!iface.usable_time || !timestamp_ns(iface, units, &out->time_ns)) {
        set_fault(&r->fault, r->blocks, "a timestamp that busmeter cannot place");
        return source_step::bad;
    }
    // A packet with an interface index of its own is named by that index, not by the interface
    // block's number. sll2_named is needed because index 0 on interface 0 would match the zeroed
    // fields before any name was made. Either way out->name points into the reader, and later
    // calls may overwrite it.
    if (frame.has_ifindex) {
        // Named again only when the interface or its index changes.
        if (!r->sll2_named || r->sll2_index != frame.ifindex || r->sll2_interface != interface) {
            r->sll2_name_length = capture_interface_name(r->sll2_name, r->stem, iface.given,
                                                         iface.given_length, frame.ifindex);
            r->sll2_index = frame.ifindex;
            r->sll2_interface = interface;
            r->sll2_named = true;
        }
        out->name = r->sll2_name;
        out->name_length = r->sll2_name_length;
    } else {
        out->name = iface.name;
        out->name_length = iface.name_length;
    }
    out->mtu = frame.mtu;
    copy_frame(&out->frame, frame.frame, frame.mtu);
    r->fd_without_fdf += frame.fd_without_fdf;
    return source_step::frame;
}

// A section header block's first bytes: its byte order, its version.
bool start_section(pcapng_reader *r, const unsigned char *p, std::uint32_t *length,
                   const char **why)
{
    // The magic at bytes 8 to 11 is within the BLOCK_FRAME bytes that block_start has filled. The
    // order must be settled before the length is read with u32.
    if (le32(p + 8) == BYTE_ORDER_MAGIC)
        r->big_endian = false;
    else if (be32(p + 8) == BYTE_ORDER_MAGIC)
        r->big_endian = true;
    else {
        *why = "a section header of no known byte order";
        return false;
    }
    *length = u32(r, p + 4);
    // 12 bytes of framing and 16 of fields: magic, two version halves and a 64-bit section length.
    // This also covers the version that block_body reads.
    if (*length < 28) {
        *why = "a section header block shorter than its fields";
        return false;
    }
    return true;
}

} // namespace

// Reads nothing and cannot fail; a stream that is no pcapng shows at the first next_pcapng_record.
// Zeroed memory is the starting state: no section, no interfaces, not done.
void open_pcapng_reader(pcapng_reader *reader, byte_stream *stream, const char *path)
{
    std::memset(reader, 0, sizeof *reader);
    reader->stream = stream;
    reader->fault.unit = "block";
    capture_stem(reader->stem, path);
}

namespace {

// The next block's type and length, from its first bytes (a section header
// sets the byte order first); frame when it can be read, else how the file
// ended.
source_step block_start(pcapng_reader *r, std::uint32_t *type, std::uint32_t *length)
{
    byte_stream *s = r->stream;
    // No bytes at all, without a read failure, is the one clean end: the file stops at a block
    // boundary. From here on the block is counted, so faults give its number from 1.
    const std::size_t have = stream_fill(s, BLOCK_FRAME);
    if (have == 0 && !s->failed) {
        r->done = true;
        return source_step::end;
    }
    ++r->blocks;
    if (have < BLOCK_FRAME)
        return stop(r, "a block cut short");
    const unsigned char *p = stream_bytes(s);
    *type = le32(p);
    // This type reads the same in both byte orders, so it is recognised before the section's order
    // is known. Other types have to be read again in the order already set.
    if (*type == SECTION_HEADER) {
        const char *why = nullptr;
        if (!start_section(r, p, length, &why))
            return stop(r, why);
    } else if (!r->in_section) {
        return stop(r, "a block before any section header");
    } else {
        *type = u32(r, p);
        *length = u32(r, p + 4);
    }
    // The minimum keeps the later subtractions of 4 and BLOCK_FRAME from wrapping.
    if (*length < BLOCK_FRAME || *length % 4 != 0)
        return stop(r, "a block whose length is no multiple of 4 of at least 12 bytes");
    return source_step::frame;
}

// A block's body, available bytes of it in hand: end when it gives no frame.
source_step block_body(pcapng_reader *r, std::uint32_t type, const unsigned char *body,
                       std::size_t body_length, std::size_t available, log_record *out)
{
    switch (type) {
    case SECTION_HEADER:
        if (u16(r, body + 4) != 1)
            return stop(r, "a section of a pcapng version other than 1");
        r->in_section = true;
        // Indexes restart at 0 in each section, but numbers run on through the file: after a
        // section with 2 interfaces, the next one's first is number 2. The cached name goes too,
        // as the same index now means another interface.
        r->interfaces_before += r->interface_count + r->too_many;
        r->interface_count = 0;
        r->too_many = 0;
        r->sll2_named = false;
        return source_step::end;
    case INTERFACE_DESCRIPTION:
        // Gets only the bytes in hand, so options beyond the buffer are not seen.
        read_interface(r, body, available);
        return source_step::end;
    case ENHANCED_PACKET:
    case OBSOLETE_PACKET:
        return read_packet(r, type, body, body_length, available, out);
    case SIMPLE_PACKET:
        count_skip(&r->skips, "simple packet block (no timestamp)");
        return source_step::end;
    default:
        return source_step::end; // names, statistics, custom blocks: nothing for the load
    }
}

// Past a block longer than the buffer, checking its closing length.
bool pass_long_block(pcapng_reader *r, std::uint32_t length, const char **why)
{
    // The stream still stands at the block's first byte, so skipping length - 4 leaves exactly the
    // closing length to compare and take.
    byte_stream *s = r->stream;
    *why = "a block cut short";
    if (!stream_skip(s, length - 4) || stream_fill(s, 4) < 4)
        return false;
    *why = "a block whose closing length is not its opening one";
    if (u32(r, stream_bytes(s)) != length)
        return false;
    stream_take(s, 4);
    return true;
}

} // namespace

// A frame or a bad packet is returned only after its block has been taken, so the next call starts
// at the following block.
source_step next_pcapng_record(pcapng_reader *r, log_record *out)
{
    byte_stream *s = r->stream;
    while (!r->done) {
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        const source_step started = block_start(r, &type, &length);
        if (started != source_step::frame)
            return started;
        const std::size_t want = length < STREAM_BUFFER ? length : STREAM_BUFFER;
        if (stream_fill(s, want) < want)
            return stop(r, "a block cut short");
        const unsigned char *p = stream_bytes(s);
        const bool whole = length <= STREAM_BUFFER;
        if (whole && u32(r, p + length - 4) != length)
            return stop(r, "a block whose closing length is not its opening one");
        // The body starts after type and length, 8 bytes in. A whole block also has its closing
        // length in hand, which is left out; in a longer one everything after those 8 bytes is
        // body.
        const source_step step = block_body(r, type, p + 8, length - BLOCK_FRAME,
                                            whole ? length - BLOCK_FRAME : want - 8, out);
        if (step == source_step::stopped)
            return step;
        const char *why = nullptr;
        if (whole)
            stream_take(s, length);
        else if (!pass_long_block(r, length, &why))
            return stop(r, why);
        // Here end means that the block gave no frame, and the loop goes on; from block_start it
        // means the end of the file.
        if (step != source_step::end)
            return step;
    }
    return source_step::end;
}

} // namespace busmeter

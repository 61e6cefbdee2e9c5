// busmeter: Vector BLF logs, object by object.

#include "blf_reader.h"

#include <echoprobe/lib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace busmeter {

namespace {

constexpr std::size_t FILE_HEADER_FIELDS = 72; // what the header holds before its padding
constexpr std::uint32_t MAX_FILE_HEADER = 1u << 16;
constexpr std::size_t BASE_HEADER = 16;    // "LOBJ", sizes, version, type
constexpr std::size_t CONTAINER_FIELDS = 16; // method, inflated size, reserved
// Frame objects are well under this; an object of a frame type that claims
// more is bad.
constexpr std::uint32_t MAX_FRAME_OBJECT = 1024;

constexpr std::uint32_t CAN_MESSAGE = 1;
constexpr std::uint32_t LOG_CONTAINER = 10;
constexpr std::uint32_t CAN_ERROR_EXT = 73;
constexpr std::uint32_t CAN_MESSAGE2 = 86;
constexpr std::uint32_t CAN_FD_MESSAGE = 100;
constexpr std::uint32_t CAN_FD_MESSAGE_64 = 101;

constexpr std::uint16_t NO_COMPRESSION = 0;
constexpr std::uint16_t ZLIB_DEFLATE = 2;

constexpr std::uint32_t TIME_TEN_MICS = 1;
constexpr std::uint32_t TIME_ONE_NANS = 2;

constexpr std::uint32_t CAN_MSG_EXT = 0x80000000u;
constexpr unsigned REMOTE_FLAG = 0x80;
constexpr unsigned FD_EDL = 0x1;
constexpr unsigned FD_BRS = 0x2;
constexpr unsigned FD_ESI = 0x4;
constexpr std::uint32_t FD64_RTR = 0x0010;
constexpr std::uint32_t FD64_EDL = 0x1000;
constexpr std::uint32_t FD64_BRS = 0x2000;
constexpr std::uint32_t FD64_ESI = 0x4000;

std::uint16_t le16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char *p)
{
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

bool container_fail(blf_reader *r, const char *what)
{
    (void)std::snprintf(r->container_error, sizeof r->container_error, "%s", what);
    return false;
}

// The same for the object stream's reads: -1.
long read_fails(blf_reader *r, const char *what)
{
    container_fail(r, what);
    return -1;
}

// The next top-level object into the object stream: a container's payload,
// or a plain object's bytes as they are. False at the file's end (error
// empty) or on a fault (error set).
bool next_container(blf_reader *r)
{
    byte_stream *f = r->file;
    r->container_error[0] = '\0';
    std::size_t have = stream_fill(f, BASE_HEADER);
    // Zero bytes before a signature are padding.
    while (have > 0 && stream_bytes(f)[0] == 0) {
        stream_take(f, 1);
        have = stream_fill(f, BASE_HEADER);
    }
    if (f->failed)
        return read_fails(r, f->error);
    if (have == 0) {
        if (stream_offset(f) < r->claimed_file_size) {
            char why[sizeof r->container_error];
            (void)std::snprintf(why, sizeof why,
                                "the file ends at byte %llu of the %llu its header claims",
                                static_cast<unsigned long long>(stream_offset(f)),
                                static_cast<unsigned long long>(r->claimed_file_size));
            return container_fail(r, why);
        }
        return false;
    }
    if (have < BASE_HEADER)
        return container_fail(r, "an object cut short by the file's end");
    const unsigned char *p = stream_bytes(f);
    if (std::memcmp(p, "LOBJ", 4) != 0)
        return container_fail(r, "no object signature where an object starts");
    const std::uint32_t size = le32(p + 8);
    const std::uint32_t type = le32(p + 12);
    if (type != LOG_CONTAINER) {
        // A plain object: its bytes go on as they are, padding and all.
        if (size < BASE_HEADER)
            return container_fail(r, "an object smaller than its header");
        r->in_container = true;
        r->compressed = false;
        r->container_left = size;
        return true;
    }
    if (size < BASE_HEADER + CONTAINER_FIELDS)
        return container_fail(r, "a log container smaller than its header");
    if (stream_fill(f, BASE_HEADER + CONTAINER_FIELDS) < BASE_HEADER + CONTAINER_FIELDS)
        return container_fail(r, f->failed ? f->error : "a log container cut short");
    p = stream_bytes(f);
    const std::uint16_t method = le16(p + BASE_HEADER);
    const std::uint32_t inflated = le32(p + BASE_HEADER + 8);
    if (method != NO_COMPRESSION && method != ZLIB_DEFLATE) {
        char why[sizeof r->container_error];
        (void)std::snprintf(why, sizeof why, "a log container of compression method %u", method);
        return container_fail(r, why);
    }
    stream_take(f, BASE_HEADER + CONTAINER_FIELDS);
    r->in_container = true;
    r->compressed = method == ZLIB_DEFLATE;
    r->container_left = size - BASE_HEADER - CONTAINER_FIELDS;
    r->inflate_left = inflated;
    if (r->compressed) {
        const int status = r->z_ready ? inflateReset(&r->z) : inflateInit(&r->z);
        if (status != Z_OK)
            return container_fail(r, "zlib cannot start");
        r->z_ready = true;
    }
    return true;
}

// The container is read; zero bytes of padding may follow.
void end_container(blf_reader *r)
{
    r->in_container = false;
}

long read_plain(blf_reader *r, unsigned char *buf, std::size_t capacity)
{
    const std::size_t n = capacity < r->container_left ? capacity
                                                       : static_cast<std::size_t>(r->container_left);
    const long got = stream_read(r->file, buf, n);
    if (got <= 0)
        return read_fails(r, r->file->failed ? r->file->error : "an object cut short by the file's end");
    r->container_left -= static_cast<std::uint64_t>(got);
    if (r->container_left == 0)
        end_container(r);
    return got;
}

// One call of inflate over what the file holds of the container, into buf:
// the bytes made; *in the bytes it was given, *status its result.
std::size_t inflate_once(blf_reader *r, unsigned char *buf, std::size_t capacity, int *status,
                         std::size_t *in)
{
    byte_stream *f = r->file;
    const std::size_t want = r->container_left < STREAM_BUFFER
                                 ? static_cast<std::size_t>(r->container_left)
                                 : STREAM_BUFFER;
    const std::size_t have = stream_fill(f, want);
    *in = have < want ? have : want;
    // Never more out than the container claims, so one more byte tells.
    const std::size_t room = r->inflate_left < capacity
                                 ? static_cast<std::size_t>(r->inflate_left) + 1
                                 : capacity;
    r->z.next_in = const_cast<Bytef *>(stream_bytes(f));
    r->z.avail_in = static_cast<uInt>(*in);
    r->z.next_out = buf;
    r->z.avail_out = static_cast<uInt>(room);
    *status = inflate(&r->z, Z_NO_FLUSH);
    const std::size_t used = *in - r->z.avail_in;
    stream_take(f, used);
    r->container_left -= used;
    return room - r->z.avail_out;
}

// The container's zlib stream has ended: it must have made what it claims,
// and the container's bytes behind it are passed over.
bool end_compressed(blf_reader *r)
{
    if (r->inflate_left != 0)
        return container_fail(r, "a log container that inflates to less than it claims");
    if (!stream_skip(r->file, r->container_left))
        return container_fail(r, r->file->failed ? r->file->error : "a log container cut short");
    r->container_left = 0;
    end_container(r);
    return true;
}

long corrupt_zlib(blf_reader *r)
{
    char why[sizeof r->container_error];
    (void)std::snprintf(why, sizeof why, "corrupt zlib data in a log container%s%s",
                        r->z.msg ? ": " : "", r->z.msg ? r->z.msg : "");
    return read_fails(r, why);
}

long read_compressed(blf_reader *r, unsigned char *buf, std::size_t capacity)
{
    for (;;) {
        int status = Z_OK;
        std::size_t in = 0;
        const std::size_t made = inflate_once(r, buf, capacity, &status, &in);
        if (in == 0 && r->file->failed)
            return read_fails(r, r->file->error);
        if (made > r->inflate_left)
            return read_fails(r, "a log container that inflates to more than it claims");
        r->inflate_left -= made;
        if (status == Z_STREAM_END)
            // 0 when nothing came: the caller asks for the next container.
            return end_compressed(r) ? static_cast<long>(made) : -1;
        if (status != Z_OK && status != Z_BUF_ERROR)
            return corrupt_zlib(r);
        if (made > 0)
            return static_cast<long>(made);
        if (r->container_left == 0)
            return read_fails(r, "a log container whose zlib data ends early");
        if (in == 0)
            return read_fails(r, "a log container cut short by the file's end");
    }
}

// The object stream's source: the containers' bytes, one after another.
long read_objects(void *context, unsigned char *buf, std::size_t capacity)
{
    auto *r = static_cast<blf_reader *>(context);
    for (;;) {
        if (!r->in_container && !next_container(r))
            return r->container_error[0] ? -1 : 0;
        const long got = r->compressed ? read_compressed(r, buf, capacity)
                                       : read_plain(r, buf, capacity);
        if (got != 0)
            return got;
    }
}

const char *objects_error(void *context)
{
    return static_cast<blf_reader *>(context)->container_error;
}

// A SYSTEMTIME (year, month, weekday, day, hour, minute, second, ms) of
// local time; all zeros: none.
bool systemtime_ns(const unsigned char *p, std::int64_t *out)
{
    unsigned field[8];
    bool zero = true;
    for (std::size_t i = 0; i < 8; ++i) {
        field[i] = le16(p + 2 * i);
        zero = zero && field[i] == 0;
    }
    if (zero) {
        *out = 0;
        return true;
    }
    if (field[0] < 1970 || field[1] < 1 || field[1] > 12 || field[3] < 1 || field[3] > 31 ||
        field[4] > 23 || field[5] > 59 || field[6] > 60 || field[7] > 999)
        return false;
    std::tm when{};
    when.tm_year = static_cast<int>(field[0]) - 1900;
    when.tm_mon = static_cast<int>(field[1]) - 1;
    when.tm_mday = static_cast<int>(field[3]);
    when.tm_hour = static_cast<int>(field[4]);
    when.tm_min = static_cast<int>(field[5]);
    when.tm_sec = static_cast<int>(field[6]);
    when.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&when);
    // Up to 2262, where nanoseconds since the epoch end.
    if (seconds == static_cast<std::time_t>(-1) || seconds < 0 ||
        static_cast<std::uint64_t>(seconds) > static_cast<std::uint64_t>(INT64_MAX / NS_PER_S) - 1)
        return false;
    *out = static_cast<std::int64_t>(seconds) * NS_PER_S + static_cast<std::int64_t>(field[7]) * 1000000;
    return true;
}

source_step bad(blf_reader *r, const char *why)
{
    set_fault(&r->fault, r->objects_read, "%s", why);
    return source_step::bad;
}

source_step stop(blf_reader *r, std::uint64_t position, const char *why)
{
    r->done = true;
    set_fault(&r->fault, position, "%s", r->objects.failed ? r->objects.error : why);
    return source_step::stopped;
}

void set_channel(blf_reader *r, unsigned channel, log_record *out)
{
    // Made again only when the channel changes: a frame's cost otherwise.
    if (r->name_length == 0 || channel != r->name_channel) {
        r->name_length =
            static_cast<std::size_t>(std::snprintf(r->name, sizeof r->name, "can%u", channel));
        r->name_channel = channel;
    }
    out->name = r->name;
    out->name_length = r->name_length;
}

bool identifier(std::uint32_t raw, canfd_frame *frame)
{
    const bool extended = (raw & CAN_MSG_EXT) != 0;
    const std::uint32_t id = raw & ~CAN_MSG_EXT;
    if (id > (extended ? CAN_EFF_MASK : CAN_SFF_MASK))
        return false;
    frame->can_id = id | (extended ? CAN_EFF_FLAG : 0);
    return true;
}

void classic_length(unsigned dlc, canfd_frame *frame)
{
    frame->len = static_cast<__u8>(dlc > CAN_MAX_DLEN ? CAN_MAX_DLEN : dlc);
    if (dlc > CAN_MAX_DLEN)
        frame->__res1 = static_cast<__u8>(dlc); // len8_dlc
}

// A CAN FD frame's length and flags, or a classic frame's (remote or not),
// of an FD message object: false for a classic remote request, which has
// no data to take.
bool fd_or_classic(bool edl, bool brs, bool esi, bool remote, unsigned dlc, canfd_frame *frame,
                   int *mtu)
{
    if (edl) {
        *mtu = CANFD_MTU;
        clear_fd_data(frame);
        frame->len = can_dlc2len(static_cast<unsigned char>(dlc));
        frame->flags = static_cast<__u8>((brs ? CANFD_BRS : 0) | (esi ? CANFD_ESI : 0));
        return true;
    }
    classic_length(dlc, frame);
    if (remote)
        frame->can_id |= CAN_RTR_FLAG;
    return !remote;
}

// CAN_MESSAGE and CAN_MESSAGE2: channel, flags, length code, identifier,
// 8 data bytes.
source_step message_object(blf_reader *r, const unsigned char *body, std::size_t length,
                           log_record *out)
{
    if (length < 16)
        return bad(r, "a CAN message object shorter than its fields");
    const unsigned dlc = body[3];
    if (dlc > CAN_MAX_RAW_DLC || !identifier(le32(body + 4), &out->frame))
        return bad(r, "a CAN message of a length code or identifier out of range");
    classic_length(dlc, &out->frame);
    if (body[2] & REMOTE_FLAG)
        out->frame.can_id |= CAN_RTR_FLAG;
    else
        put_classic_data(&out->frame, body + 8, out->frame.len);
    set_channel(r, le16(body), out);
    return source_step::frame;
}

// CAN_FD_MESSAGE: channel, flags, length code, identifier, frame length,
// bit count, FD flags, valid data bytes, 5 reserved, 64 data bytes.
source_step fd_object(blf_reader *r, const unsigned char *body, std::size_t length,
                      log_record *out)
{
    if (length < 20)
        return bad(r, "a CAN FD message object shorter than its fields");
    const unsigned dlc = body[3];
    const unsigned fd_flags = body[13];
    const unsigned valid = body[14];
    if (dlc > CAN_MAX_RAW_DLC || !identifier(le32(body + 4), &out->frame))
        return bad(r, "a CAN FD message of a length code or identifier out of range");
    set_channel(r, le16(body), out);
    if (!fd_or_classic(fd_flags & FD_EDL, fd_flags & FD_BRS, fd_flags & FD_ESI,
                       body[2] & REMOTE_FLAG, dlc, &out->frame, &out->mtu))
        return source_step::frame;
    if (valid < out->frame.len || valid > CANFD_MAX_DLEN || length < 20u + out->frame.len)
        return bad(r, "a CAN FD message with fewer data bytes than its length code");
    std::memcpy(out->frame.data, body + 20, out->frame.len);
    return source_step::frame;
}

// CAN_FD_MESSAGE_64: channel, length code, valid data bytes, ..., its flags
// at 12, the data from 40.
source_step fd64_object(blf_reader *r, const unsigned char *body, std::size_t length,
                        log_record *out)
{
    if (length < 40)
        return bad(r, "a CAN FD message object shorter than its fields");
    const unsigned dlc = body[1];
    const unsigned valid = body[2];
    const std::uint32_t flags = le32(body + 12);
    if (dlc > CAN_MAX_RAW_DLC || !identifier(le32(body + 4), &out->frame))
        return bad(r, "a CAN FD message of a length code or identifier out of range");
    set_channel(r, body[0], out);
    if (!fd_or_classic(flags & FD64_EDL, flags & FD64_BRS, flags & FD64_ESI, flags & FD64_RTR,
                       dlc, &out->frame, &out->mtu))
        return source_step::frame;
    if (valid < out->frame.len || length < 40u + out->frame.len)
        return bad(r, "a CAN FD message with fewer data bytes than its length code");
    std::memcpy(out->frame.data, body + 40, out->frame.len);
    return source_step::frame;
}

// A frame object's body (after its header) into out.
source_step frame_object(blf_reader *r, std::uint32_t type, const unsigned char *body,
                         std::size_t length, log_record *out)
{
    clear_frame(&out->frame);
    out->mtu = CAN_MTU;
    switch (type) {
    case CAN_ERROR_EXT:
        if (length < 2)
            return bad(r, "an error frame object shorter than its fields");
        out->frame.can_id = CAN_ERR_FLAG;
        out->frame.len = CAN_ERR_DLC;
        set_channel(r, le16(body), out);
        return source_step::frame;
    case CAN_FD_MESSAGE:
        return fd_object(r, body, length, out);
    case CAN_FD_MESSAGE_64:
        return fd64_object(r, body, length, out);
    default:
        return message_object(r, body, length, out);
    }
}

bool is_frame_type(std::uint32_t type)
{
    return type == CAN_MESSAGE || type == CAN_MESSAGE2 || type == CAN_FD_MESSAGE ||
           type == CAN_FD_MESSAGE_64 || type == CAN_ERROR_EXT;
}

// An object of size bytes, whole in the stream: its header and frame.
source_step read_object(blf_reader *r, const unsigned char *p, std::uint32_t size,
                        log_record *out)
{
    const std::uint16_t header_size = le16(p + 4);
    const std::uint16_t version = le16(p + 6);
    const std::uint32_t type = le32(p + 12);
    const std::size_t needed = version == 1 ? 32 : version == 2 ? 40 : 0;
    if (needed == 0)
        return bad(r, "an object header of a version other than 1 or 2");
    if (header_size < needed || header_size > size)
        return bad(r, "an object whose header size does not fit it");
    const std::uint32_t flags = le32(p + 16);
    const std::uint64_t stamp = le64(p + 24);
    std::uint64_t ns = 0;
    if (flags == TIME_ONE_NANS)
        ns = stamp;
    else if (flags == TIME_TEN_MICS) {
        if (__builtin_mul_overflow(stamp, std::uint64_t{10000}, &ns))
            return bad(r, "a timestamp out of range");
    } else {
        return bad(r, "a timestamp of no known unit");
    }
    if (ns > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(r->start_ns, static_cast<std::int64_t>(ns), &out->time_ns))
        return bad(r, "a timestamp out of range");
    return frame_object(r, type, p + header_size, size - header_size, out);
}

} // namespace

bool open_blf_reader(blf_reader *r, byte_stream *file, bool read_ahead)
{
    new (r) blf_reader{}; // every field cleared, its pipe's indices too
    r->file = file;
    r->fault.unit = "object";
    std::size_t have = stream_fill(file, FILE_HEADER_FIELDS);
    if (have < FILE_HEADER_FIELDS || std::memcmp(stream_bytes(file), "LOGG", 4) != 0) {
        set_fault(&r->fault, 0, "%s", file->failed ? file->error : "no BLF file header");
        return false;
    }
    const unsigned char *p = stream_bytes(file);
    const std::uint32_t header_size = le32(p + 4);
    if (header_size < FILE_HEADER_FIELDS || header_size > MAX_FILE_HEADER) {
        set_fault(&r->fault, 0, "a BLF file header of %u bytes", header_size);
        return false;
    }
    r->claimed_file_size = le64(p + 16);
    const bool start_known = systemtime_ns(p + 40, &r->start_ns);
    if (!stream_skip(file, header_size)) {
        set_fault(&r->fault, 0, "%s", file->failed ? file->error : "a BLF file header cut short");
        return false;
    }
    set_byte_pipe(&r->containers, byte_source{read_objects, objects_error, r}, read_ahead);
    start_stream(&r->objects, byte_pipe_source(&r->containers));
    if (!start_known) {
        // Times then count from the epoch; the figures stand otherwise.
        r->start_ns = 0;
        r->start_unknown = true;
        set_fault(&r->fault, 0, "a start time in the file header that cannot be read");
    }
    return true;
}

namespace {

// Up to the next object's header in the object stream, past the padding:
// its bytes (BASE_HEADER of them at least), or how the stream ended.
source_step next_header(blf_reader *r, const unsigned char **header)
{
    byte_stream *s = &r->objects;
    std::size_t have = stream_fill(s, BASE_HEADER);
    // Padding: zero bytes up to the next signature.
    while (have > 0 && stream_bytes(s)[0] == 0) {
        stream_take(s, 1);
        have = stream_fill(s, BASE_HEADER);
    }
    if (have == 0) {
        if (s->failed)
            return stop(r, r->objects_read + 1, "");
        r->done = true;
        return source_step::end;
    }
    ++r->objects_read;
    if (have < BASE_HEADER)
        return stop(r, r->objects_read, "an object cut short by the file's end");
    *header = stream_bytes(s);
    if (std::memcmp(*header, "LOBJ", 4) != 0)
        return stop(r, r->objects_read, "no object signature where an object starts");
    if (le32(*header + 8) < BASE_HEADER)
        return stop(r, r->objects_read, "an object smaller than its header");
    return source_step::frame;
}

// An object that gives no frame, passed over: counted by its type, or, of
// a frame type and larger than any frame, bad.
source_step pass_over(blf_reader *r, std::uint32_t type, std::uint32_t size)
{
    const bool frame = is_frame_type(type);
    if (frame) {
        (void)bad(r, "a frame object larger than any frame");
    } else {
        char kind[SKIP_KIND_TEXT];
        (void)std::snprintf(kind, sizeof kind, "BLF object type %u", type);
        count_skip(&r->skips, kind);
    }
    if (!stream_skip(&r->objects, size))
        return stop(r, r->objects_read, "an object cut short by the file's end");
    return frame ? source_step::bad : source_step::end;
}

} // namespace

source_step next_blf_record(blf_reader *r, log_record *out)
{
    byte_stream *s = &r->objects;
    if (r->start_unknown) {
        // Said once, before the first frame.
        r->start_unknown = false;
        return source_step::bad;
    }
    while (!r->done) {
        const unsigned char *header = nullptr;
        const source_step found = next_header(r, &header);
        if (found != source_step::frame)
            return found;
        const std::uint32_t size = le32(header + 8);
        const std::uint32_t type = le32(header + 12);
        if (!is_frame_type(type) || size > MAX_FRAME_OBJECT) {
            const source_step step = pass_over(r, type, size);
            if (step != source_step::end)
                return step;
            continue;
        }
        if (stream_fill(s, size) < size)
            return stop(r, r->objects_read, "an object cut short by the file's end");
        const source_step step = read_object(r, stream_bytes(s), size, out);
        stream_take(s, size);
        return step;
    }
    return source_step::end;
}

void close_blf_reader(blf_reader *r)
{
    stop_byte_pipe(&r->containers);
    if (r->z_ready)
        inflateEnd(&r->z);
    r->z_ready = false;
}

} // namespace busmeter

// busmeter's log input: plain bytes, gzip through zlib, xz through liblzma.

#include "input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace busmeter {

namespace {

// Opens a log, tells plain, gzip or xz by its first bytes, and hands out its decoded bytes piece
// by piece. open_input must come first: it fills in->raw with the first bytes and starts a decoder
// if one is needed. read_input then takes the bytes between raw_pos and raw_len, through zlib or
// liblzma or as they are, with fill_raw bringing more for the decoders. A read gives a positive
// count, 0 at the end, or -1 with the reason in in->error.
constexpr unsigned char GZIP_MAGIC[] = {0x1F, 0x8B};
constexpr unsigned char XZ_MAGIC[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

bool starts_with(const input_file *in, const unsigned char *magic, std::size_t length)
{
    return in->raw_len - in->raw_pos >= length &&
           std::memcmp(in->raw + in->raw_pos, magic, length) == 0;
}

// Returns false so that a caller can fail and return in one statement; detail may be null, as
// zlib's msg can be, and is then left out with its colon.
bool fail(input_file *in, const char *what, const char *detail)
{
    // A reason longer than the room is cut, as a message may be.
    (void)std::snprintf(in->error, sizeof in->error, "%s%s%s", what, detail ? ": " : "",
                        detail ? detail : "");
    return false;
}

// More raw bytes into in->raw, keeping those not yet taken. False on a read
// error; at the file's end raw_end is set instead.
bool fill_raw(input_file *in)
{
    // Bytes not yet taken move to the front, making room behind them: with raw_pos 900 and raw_len
    // 1000, the last 100 go to 0 and raw_len becomes 100.
    if (in->raw_pos > 0) {
        std::memmove(in->raw, in->raw + in->raw_pos, in->raw_len - in->raw_pos);
        in->raw_len -= in->raw_pos;
        in->raw_pos = 0;
    }
    while (!in->raw_end && in->raw_len < sizeof in->raw) {
        const ssize_t got = read(in->fd, in->raw + in->raw_len, sizeof in->raw - in->raw_len);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(in, "read", std::strerror(errno));
        if (got == 0)
            in->raw_end = true;
        in->raw_len += static_cast<std::size_t>(got);
        // One read that brought something is enough; waiting for a full buffer would hold up a
        // pipe that delivers slowly.
        if (got > 0)
            break;
    }
    return true;
}

bool start_decoder(input_file *in, unsigned xz_threads)
{
    if (in->kind == input_kind::gzip) {
        // 16 + 15: a gzip header and trailer around a stream of any window.
        if (inflateInit2(&in->gz, 16 + MAX_WBITS) != Z_OK)
            return fail(in, "zlib", in->gz.msg);
        in->decoder_ready = true;
        return true;
    }
    // Without LZMA_FAIL_FAST the threaded decoder gives all it can before
    // an error, as the single-threaded one does: the same bytes either way.
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = xz_threads ? xz_threads : lzma_cputhreads();
    if (mt.threads == 0)
        mt.threads = 1;
    // Threads while their buffers take no more than a quarter of the
    // machine's memory, else one; never a stop for want of memory.
    mt.memlimit_threading = lzma_physmem() / 4;
    mt.memlimit_stop = UINT64_MAX;
    if (lzma_stream_decoder_mt(&in->xz, &mt) != LZMA_OK)
        return fail(in, "liblzma", "cannot start the decoder");
    in->decoder_ready = true;
    return true;
}

// What the gzip reader does next.
enum class gzip_step { inflate, again, end, failed };

// Before inflating: more raw bytes when they ran out, and after a member's
// end the next member (gzip -c a >> log.gz), or the end of the log.
gzip_step prepare_gzip(input_file *in)
{
    const std::size_t left = in->raw_len - in->raw_pos;
    if (left == 0 && in->raw_end) {
        if (in->stream_done)
            return gzip_step::end;
        fail(in, "truncated gzip data", nullptr);
        return gzip_step::failed;
    }
    // A single byte after a member's end may be the first half of a magic cut by the buffer, so
    // more is read before it is judged.
    if (left == 0 || (in->stream_done && left < sizeof GZIP_MAGIC && !in->raw_end))
        return fill_raw(in) ? gzip_step::again : gzip_step::failed;
    if (in->stream_done) {
        if (!starts_with(in, GZIP_MAGIC, sizeof GZIP_MAGIC)) {
            fail(in, "data after the end of the gzip stream", nullptr);
            return gzip_step::failed;
        }
        inflateReset(&in->gz);
        in->stream_done = false;
    }
    return gzip_step::inflate;
}

// What a decoder gave before it failed, which is passed on first; -1 when it
// gave nothing.
long given_before_failing(input_file *in, std::size_t given)
{
    if (given == 0)
        return -1;
    in->failed = true;
    return static_cast<long>(given);
}

long read_gzip(input_file *in, char *buf, std::size_t capacity)
{
    if (in->failed)
        return -1;
    z_stream &z = in->gz;
    z.next_out = reinterpret_cast<Bytef *>(buf);
    z.avail_out = static_cast<uInt>(capacity);
    while (z.avail_out == capacity) {
        const gzip_step step = prepare_gzip(in);
        if (step == gzip_step::end)
            return 0;
        if (step == gzip_step::failed)
            return given_before_failing(in, capacity - z.avail_out);
        if (step == gzip_step::again)
            continue;
        z.next_in = in->raw + in->raw_pos;
        z.avail_in = static_cast<uInt>(in->raw_len - in->raw_pos);
        const int status = inflate(&z, Z_NO_FLUSH);
        in->raw_pos = in->raw_len - z.avail_in;
        if (status == Z_STREAM_END) {
            in->stream_done = true;
        } else if (status == Z_BUF_ERROR) {
            if (!fill_raw(in))
                return given_before_failing(in, capacity - z.avail_out);
        } else if (status != Z_OK) {
            fail(in, "corrupt gzip data", z.msg);
            return given_before_failing(in, capacity - z.avail_out);
        }
    }
    return static_cast<long>(capacity - z.avail_out);
}

long read_xz(input_file *in, char *buf, std::size_t capacity)
{
    if (in->failed)
        return -1;
    lzma_stream &x = in->xz;
    x.next_out = reinterpret_cast<uint8_t *>(buf);
    x.avail_out = capacity;
    while (x.avail_out == capacity && !in->stream_done) {
        if (in->raw_pos == in->raw_len && !in->raw_end && !fill_raw(in))
            return given_before_failing(in, capacity - x.avail_out);
        x.next_in = in->raw + in->raw_pos;
        x.avail_in = in->raw_len - in->raw_pos;
        const lzma_ret status = lzma_code(&x, in->raw_end ? LZMA_FINISH : LZMA_RUN);
        in->raw_pos = in->raw_len - x.avail_in;
        if (status == LZMA_STREAM_END) {
            in->stream_done = true;
        } else if (status == LZMA_BUF_ERROR && in->raw_end) {
            fail(in, "truncated xz data", nullptr);
            return given_before_failing(in, capacity - x.avail_out);
        } else if (status != LZMA_OK && status != LZMA_BUF_ERROR) {
            fail(in, "corrupt xz data",
                 status == LZMA_MEM_ERROR ? "out of memory" : "the decoder refused it");
            return given_before_failing(in, capacity - x.avail_out);
        }
    }
    return static_cast<long>(capacity - x.avail_out);
}

} // namespace

bool open_input(input_file *in, const char *path, unsigned xz_threads)
{
    in->gz = z_stream{};
    in->xz = LZMA_STREAM_INIT;
    in->decoder_ready = false;
    in->raw_end = false;
    in->stream_done = false;
    in->failed = false;
    in->raw_pos = 0;
    in->raw_len = 0;
    in->head_pos = 0;
    in->head_len = 0;
    in->head_failed = false;
    in->error[0] = '\0';
    in->kind = input_kind::plain;
    if (std::strcmp(path, "-") == 0) {
        in->fd = STDIN_FILENO;
        in->own_fd = false;
    } else {
        in->fd = open(path, O_RDONLY | O_CLOEXEC);
        if (in->fd < 0)
            return fail(in, "cannot open", std::strerror(errno));
        in->own_fd = true;
    }
    // Enough bytes to tell the kind: xz's magic is the longer.
    while (in->raw_len < sizeof XZ_MAGIC && !in->raw_end)
        if (!fill_raw(in))
            return false;
    if (starts_with(in, GZIP_MAGIC, sizeof GZIP_MAGIC))
        in->kind = input_kind::gzip;
    else if (starts_with(in, XZ_MAGIC, sizeof XZ_MAGIC))
        in->kind = input_kind::xz;
    else
        return true;
    return start_decoder(in, xz_threads);
}

namespace {

long read_decoded(input_file *in, char *buf, std::size_t capacity)
{
    switch (in->kind) {
    case input_kind::gzip:
        return read_gzip(in, buf, capacity);
    case input_kind::xz:
        return read_xz(in, buf, capacity);
    case input_kind::plain:
        break;
    }
    // What was read to tell the kind first, then straight into buf.
    if (in->raw_pos < in->raw_len) {
        const std::size_t n = std::min(capacity, in->raw_len - in->raw_pos);
        std::memcpy(buf, in->raw + in->raw_pos, n);
        in->raw_pos += n;
        return static_cast<long>(n);
    }
    if (in->raw_end)
        return 0;
    for (;;) {
        const ssize_t got = read(in->fd, buf, capacity);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            fail(in, "read", std::strerror(errno));
            return -1;
        }
    }
}

} // namespace

long read_input(input_file *in, char *buf, std::size_t capacity)
{
    if (capacity == 0)
        return 0;
    if (in->head_pos < in->head_len) {
        const std::size_t n = std::min(capacity, in->head_len - in->head_pos);
        std::memcpy(buf, in->head + in->head_pos, n);
        in->head_pos += n;
        return static_cast<long>(n);
    }
    if (in->head_failed)
        return -1;
    return read_decoded(in, buf, capacity);
}

std::size_t peek_input(input_file *in, const unsigned char **bytes)
{
    while (in->head_len < INPUT_HEAD) {
        const long got = read_decoded(in, reinterpret_cast<char *>(in->head) + in->head_len,
                                      INPUT_HEAD - in->head_len);
        if (got < 0) {
            in->head_failed = true;
            break;
        }
        if (got == 0)
            break;
        in->head_len += static_cast<std::size_t>(got);
    }
    *bytes = in->head;
    return in->head_len;
}

void close_input(input_file *in)
{
    if (in->decoder_ready) {
        if (in->kind == input_kind::gzip)
            inflateEnd(&in->gz);
        else
            lzma_end(&in->xz);
        in->decoder_ready = false;
    }
    if (in->own_fd)
        close(in->fd);
    // Cleared so that a second call does not close a descriptor number that may be in use again
    // elsewhere.
    in->own_fd = false;
}

} // namespace busmeter

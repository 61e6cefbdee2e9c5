// busmeter: the bytes of a log, read as they are or decompressed on the way.
// gzip and xz are told by their magic bytes, not by the file's name, so a
// compressed log on standard input is read as well.
#ifndef ECHOPROBE_BUSMETER_INPUT_H
#define ECHOPROBE_BUSMETER_INPUT_H

#include <lzma.h>
#include <zlib.h>

#include <cstddef>

namespace busmeter {

enum class input_kind { plain, gzip, xz };

// The most bytes of a log's start that peek_input looks at.
constexpr std::size_t INPUT_HEAD = 256;

struct input_file {
    int fd;
    bool own_fd; // not standard input
    input_kind kind;
    bool decoder_ready;
    bool raw_end;     // the file itself has no more bytes
    bool stream_done; // the compressed stream ended properly
    bool failed;      // the decoder failed after what it gave: the next read fails
    z_stream gz;
    lzma_stream xz;
    std::size_t raw_pos;
    std::size_t raw_len;
    unsigned char raw[1 << 16];
    // The log's first bytes, looked at to tell its format (peek_input) and
    // given again by read_input before any others.
    unsigned char head[INPUT_HEAD];
    std::size_t head_pos;
    std::size_t head_len;
    bool head_failed; // the input failed after the head: read_input fails after it
    char error[160]; // why the last call failed
};

// Opens path ("-" for standard input) and looks at its first bytes. False,
// with the reason in in->error, when it cannot be opened or read.
// xz_threads: threads of liblzma's decoder for an xz log written in blocks
// (xz -T, which writes their sizes in their headers); 1 decodes in the
// calling thread alone, 0 takes one for each core. Either gives the same
// bytes, and the same error after them.
bool open_input(input_file *in, const char *path, unsigned xz_threads = 1);

// Up to capacity bytes of the log's text into buf. Returns how many, 0 at the
// log's proper end, -1 on failure (a read error, corrupt or truncated
// compressed data; the reason in in->error). The bytes a decoder gave before
// it failed come first: the failure is the next call's.
long read_input(input_file *in, char *buf, std::size_t capacity);

// The log's first bytes (after any decompression), up to INPUT_HEAD of
// them, read and kept for read_input to give again: how many stand at
// *bytes, fewer than INPUT_HEAD only for a shorter log or a failure after
// them (which read_input reports after them). Called once, before any
// read_input.
std::size_t peek_input(input_file *in, const unsigned char **bytes);

void close_input(input_file *in);

} // namespace busmeter

#endif

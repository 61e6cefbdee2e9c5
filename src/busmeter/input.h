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

void close_input(input_file *in);

} // namespace busmeter

#endif

// busmeter: Vector BLF logs (binary logging format), as Vector's tools and
// python-can write them: a file header ("LOGG", the measurement's start as
// a local SYSTEMTIME), then objects, each "LOBJ" with its header size,
// header version, object size and type. Log containers (type 10) hold the
// other objects, stored or compressed with zlib; an object may run on from
// one container into the next. Objects outside containers are read too.
//
// Frames: CAN_MESSAGE (1) and CAN_MESSAGE2 (86), classic data and remote
// frames; CAN_FD_MESSAGE (100) and CAN_FD_MESSAGE_64 (101), CAN FD frames
// with BRS and ESI, or classic ones where EDL is not set; CAN_ERROR_EXT (73),
// an error frame. Object timestamps count from the file's start in units of
// their flags: 10 us (TIME_TEN_MICS) or 1 ns (TIME_ONE_NANS); an object of
// other flags is bad. Every other type is passed over and counted by its
// number.
//
// Nothing is trusted: an object's size bounds what is read of it, a
// container's claimed inflated size bounds its inflation (a container that
// inflates to more or less is corrupt), and the file's claimed size tells a
// file cut short at an object's boundary. Objects are read through a fixed
// buffer (the stream's), those longer than any frame object passed over.
// Zero bytes after an object, up to the next signature, are padding, however
// many (Vector's tools write object size mod 4 of them).
//
// Channels are named as in ASC logs (asc_reader.h): channel N is canN.
#ifndef ECHOPROBE_BUSMETER_BLF_READER_H
#define ECHOPROBE_BUSMETER_BLF_READER_H

#include "byte_pipe.h"
#include "record_reader.h"

#include <zlib.h>

#include <cstdint>

namespace busmeter {

struct blf_reader {
    byte_stream *file;    // the log's bytes
    byte_stream objects;  // the objects, out of their containers
    // The container (or plain top-level object) being read into objects.
    bool in_container;
    bool compressed;
    std::uint64_t container_left; // its bytes in the file not yet read
    std::uint64_t inflate_left;   // the inflated bytes it may still give
    z_stream z;
    bool z_ready;
    char container_error[160];
    // The containers' bytes, inflated ahead in a thread of their own where
    // the reader was opened so; the fields above are that thread's then,
    // those below the reader's.
    byte_pipe containers;
    alignas(64) std::int64_t start_ns;
    bool start_unknown; // the file header's start cannot be read: said once
    std::uint64_t claimed_file_size;
    std::uint64_t objects_read;
    char name[MAX_NAME + 1]; // of the last frame's interface
    std::size_t name_length; // 0: none made yet
    unsigned name_channel;
    bool done;
    skip_tally skips;
    source_fault fault; // unit "object"
};

// Reads the file header from file, which stands at the log's first byte.
// False, with the reason in reader->fault, when it is no BLF header. With
// read_ahead, the containers are read and inflated in a thread of their
// own from the first object asked for (byte_pipe.h); the objects are the same.
bool open_blf_reader(blf_reader *reader, byte_stream *file, bool read_ahead = false);

source_step next_blf_record(blf_reader *reader, log_record *out);

void close_blf_reader(blf_reader *reader);

} // namespace busmeter

#endif

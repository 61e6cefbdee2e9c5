// busmeter: a plain log file read in place, through a memory mapping, rather
// than copied into a buffer by read(): the copy cost as much as a tenth of
// the whole run.
//
// The mapping is private and writable: the line reader writes a zero behind
// a frame text for the parser on a few lines, which copies that one page and
// never touches the file. The pages that the reader has passed are given back
// as it goes, so that memory stays the same for a log of any size.
//
// A file that shrinks while it is mapped (logrotate's copytruncate) makes a
// read of a page past its new end raise SIGBUS. A handler puts zero pages in
// place of the rest of the mapping, so the read goes on, and marks the map:
// the reader then fails the input instead of taking those zeros for the log.
#ifndef ECHOPROBE_BUSMETER_MAPPED_INPUT_H
#define ECHOPROBE_BUSMETER_MAPPED_INPUT_H

#include "input.h"

#include <cstddef>

namespace busmeter {

struct mapped_input {
    char *base;           // null: not mapped
    std::size_t size;     // the file's size when it was mapped
    std::size_t released; // bytes from base given back, a multiple of the page size
};

// Maps the file of in when it is worth it and can be done: a plain regular
// file opened by name (not standard input, not compressed) of more than
// min_size bytes, on a 64-bit host (a 32-bit one has too little address room
// for a large log). False leaves map->base null: read the file as before.
bool map_input(mapped_input *map, const input_file *in, std::size_t min_size);

// Gives back the pages wholly before offset.
void release_mapped(mapped_input *map, std::size_t offset);

// True, with the reason in in->error, when the file has shrunk under the
// mapping: a read past its new end was answered with zeros, or it is now
// shorter than it was when mapped.
bool mapped_input_shrank(const mapped_input *map, input_file *in);

// The first half of mapped_input_shrank, which looks at no more than a
// flag: zero pages were put in the mapping's place.
bool mapped_pages_lost(const mapped_input *map, input_file *in);

// Unmaps what is left of the mapping; map->base is null after it.
void unmap_input(mapped_input *map);

} // namespace busmeter

#endif

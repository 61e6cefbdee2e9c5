// A probe's own stream of frames. The numbers are those of the C library's
// rand(): glibc's additive feedback generator (its TYPE_3, 31 words of
// state, seeded by a multiplicative congruential step, the first 310 outputs
// dropped), kept per probe so that every interface has a stream of its own.
// The stream of seed 1 is the sequence that rand() gives unseeded, the one
// echoprobe has always sent; interface k of a run (from 0) draws that of seed
// k + 1, which srand(k + 1) then rand() repeats anywhere.
#pragma once

#include <linux/can.h>

#include <cstdint>

struct frame_stream {
    std::uint32_t state[31];
    unsigned front;  // the word the next number adds into
    unsigned rear;   // the word it adds
};

void start_frame_stream(frame_stream *stream, unsigned seed);

// The next number, 0 to 2^31 - 1.
int next_number(frame_stream *stream);

// Draws the next frame into the record, in the order every run repeats:
// kind (odd: extended), identifier, length code, for CAN FD the bit-rate
// switch (odd: set), then one number per data byte. A classic frame's length
// code is 0 to 8, a remote request when 0; an FD frame's is one of the 16 FD
// lengths, and it has no remote requests. Bytes from the length onwards keep
// what earlier frames left in the record.
void draw_frame(frame_stream *stream, struct canfd_frame *cf, bool fd_frames);

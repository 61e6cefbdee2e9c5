// busmeter: Vector ASC logs, the text form of Vector's tools (python-can
// writes it too):
//
//   date Mon Jan 04 02:14:39.123 am 2027
//   base hex  timestamps absolute
//   internal events logged
//   Begin Triggerblock Mon Jan 04 02:14:39.123 am 2027
//      0.000000 Start of measurement
//      0.001000 1  123             Rx   d 8 DE AD BE EF 00 01 02 03
//      0.002000 2  1ABCDEFx        Tx   r 4
//      0.003000 CANFD   1 Rx 18DAF110  1 0 d 12 00 01 ... 0 0 3000 0 0 0 0 0
//      0.004000 1  ErrorFrame
//   End TriggerBlock
//
// The header's base (hex or dec) is that of identifiers, length codes and
// data bytes (a CAN FD line's data length is decimal); its timestamps are
// seconds since the measurement's start ("absolute") or since the line
// before ("relative"). The measurement starts at the last Begin Triggerblock
// date read, else at the date line (both local time, as the tools write
// them; dates in English or German), else at the epoch.
//
// Classic data and remote frames, CAN FD lines (a symbolic name after the
// identifier or not; BRS and ESI; the flags field, when there, telling a
// classic frame on a CAN FD channel by its EDL bit) and error frames are
// frames. Transmit requests (TxRq) are none: the frame itself follows. Every
// other line (the header, comments, trigger blocks, statistics, chip states,
// J1939 and other events) is passed over and counted by its kind, its first
// word; a line that looks like a frame (a channel, an identifier and Rx or
// Tx) and cannot be read is bad, as is one with control bytes or over
// ASC_MAX_LINE bytes.
//
// Channels: Vector numbers them from 1, as its tools show them. Channel N is
// the interface canN: a log of channels 1 and 2 names can1 and can2.
#ifndef ECHOPROBE_BUSMETER_ASC_READER_H
#define ECHOPROBE_BUSMETER_ASC_READER_H

#include "record_reader.h"

#include <cstdint>

namespace busmeter {

constexpr std::size_t ASC_MAX_LINE = 4096;

struct asc_reader {
    byte_stream *stream;
    int base;                 // 16 or 10
    bool relative;            // timestamps since the line before
    std::int64_t start_ns;    // the measurement's start
    std::int64_t elapsed_ns;  // since the start, of the last timestamp read
    std::uint64_t lines;      // read so far
    char name[MAX_NAME + 1];  // of the last frame's interface
    std::size_t name_length; // 0: none made yet
    std::uint64_t name_channel;
    bool done;
    skip_tally skips;
    source_fault fault; // unit "line"
};

void open_asc_reader(asc_reader *reader, byte_stream *stream);

source_step next_asc_record(asc_reader *reader, log_record *out);

} // namespace busmeter

#endif

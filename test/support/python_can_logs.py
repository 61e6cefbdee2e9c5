#!/usr/bin/env python3
"""Logs written by python-can's own writers, for busmeter's readers.

Usage: python_can_logs.py OUTDIR

Writes the same frames as OUTDIR/peer.asc (ASCWriter), OUTDIR/peer.blf
(BLFWriter, zlib containers), OUTDIR/peer-stored.blf (containers stored, not
compressed), OUTDIR/peer-split.blf (containers of 100 bytes, so that objects
run on from one container into the next), and OUTDIR/peer.log, the frames in
busmeter's compact form, written here from the same messages: the reference
each reader's frames are compared with, frame for frame.

Timestamps are whole multiples of 1/64 s from a whole second on: exact in
binary and in six decimals, so that neither writer rounds them (BLFWriter
takes int((t - start) * 1e9) of floats, ASCWriter prints %9.6f). The first
is the whole second itself: ASCWriter dates its trigger block by the first
timestamp cut to milliseconds and counts the times from the uncut one. python-can
numbers channels from 0 and writes channel c as c + 1, Vector's count; the
readers name channel N canN, so the reference names channel c can{c+1}.
ASCWriter writes every error frame on its default channel (1), whatever the
message's: the error frames here are on channel 0, where both agree.
"""
import os
import sys

os.environ["TZ"] = "UTC"  # the writers' dates are local time
import time

time.tzset()

import can  # noqa: E402  python3-can
from can.io.asc import ASCWriter  # noqa: E402
from can.io.blf import BLFWriter  # noqa: E402

START = 1700000000.0


def frames():
    """(channel, message) of every kind the readers take."""
    data8 = bytes(range(0xA0, 0xA8))
    data64 = bytes((i * 7 + 3) & 0xFF for i in range(64))
    kinds = [
        (0, dict(arbitration_id=0x123, data=b"\xde\xad\xbe\xef")),
        (1, dict(arbitration_id=0x7FF, data=data8)),
        (2, dict(arbitration_id=0x000, data=b"")),
        (0, dict(arbitration_id=0x18DAF110, is_extended_id=True, data=b"\x02\x10\x03")),
        (1, dict(arbitration_id=0x100, is_remote_frame=True, dlc=4)),
        (2, dict(arbitration_id=0x1ABCDEF, is_extended_id=True, is_remote_frame=True, dlc=0)),
        (0, dict(arbitration_id=0x321, is_fd=True, data=data64[:12])),
        (1, dict(arbitration_id=0x321, is_fd=True, bitrate_switch=True, data=data64)),
        (2, dict(arbitration_id=0x1FFFFFFF, is_extended_id=True, is_fd=True,
                 bitrate_switch=True, data=data64[:8])),
        (0, dict(arbitration_id=0x0F0, is_fd=True, bitrate_switch=True,
                 error_state_indicator=True, data=data64[:20])),
        (1, dict(arbitration_id=0x055, is_fd=True, data=b"")),
        (0, dict(is_error_frame=True, arbitration_id=0, dlc=0)),
    ]
    out = []
    for k in range(64):
        channel, fields = kinds[k % len(kinds)]
        fields = dict(fields)
        fields.setdefault("is_extended_id", False)  # python-can's default is True
        out.append(can.Message(timestamp=START + k / 64, channel=channel, is_rx=(k % 3 != 0),
                               **fields))
    return out


def compact(msg):
    """The message as a line of busmeter's compact form."""
    name = "can%d" % (msg.channel + 1)
    if msg.is_error_frame:
        text = "20000000#0000000000000000"
    else:
        ident = ("%08X" if msg.is_extended_id else "%03X") % msg.arbitration_id
        if msg.is_remote_frame:
            text = "%s#R%d" % (ident, msg.dlc)
        elif msg.is_fd:
            flags = (1 if msg.bitrate_switch else 0) | (2 if msg.error_state_indicator else 0)
            text = "%s##%X%s" % (ident, flags, bytes(msg.data).hex().upper())
        else:
            text = "%s#%s" % (ident, bytes(msg.data).hex().upper())
    return "(%.6f) %s %s\n" % (msg.timestamp, name, text)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    messages = frames()
    with open(os.path.join(out, "peer.log"), "w") as log:
        for msg in messages:
            log.write(compact(msg))
    writers = [
        ASCWriter(os.path.join(out, "peer.asc")),
        BLFWriter(os.path.join(out, "peer.blf")),
        BLFWriter(os.path.join(out, "peer-stored.blf"), compression_level=0),
        BLFWriter(os.path.join(out, "peer-split.blf"), max_container_size=100),
    ]
    for writer in writers:
        for msg in messages:
            writer.on_message_received(msg)
        writer.stop()


if __name__ == "__main__":
    main()

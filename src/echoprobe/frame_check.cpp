#include "frame_check.h"

#include "echoprobe/lib.h"

#include <cstdio>
#include <cstring>

frame_difference first_difference(const struct canfd_frame &tx, const struct canfd_frame &rx,
                                  bool fd_frames, bool same_kind)
{
    // The length goes first: once both are equal, tx.len bounds the data comparison for either
    // record.
    if (rx.len != tx.len)
        return frame_difference::length;
    // The word includes the flag bits, so standard 123 against extended 123 differs, reported as
    // 123 80000123.
    if (rx.can_id != tx.can_id)
        return frame_difference::identifier;
    // The FD compact form shows the flags digit: a difference in the flags
    // is a data error too.
    if (!same_kind || (fd_frames && rx.flags != tx.flags) ||
        std::memcmp(rx.data, tx.data, tx.len) != 0)
        return frame_difference::data;
    return frame_difference::none;
}

namespace {

void print_frame(const char *lead, const struct canfd_frame &cf, bool fd_form)
{
    char text[280];
    sprint_canframe(text, &cf, 0, fd_form ? CANFD_MAX_DLEN : CAN_MAX_DLEN);
    printf("%s: %s\n", lead, text);
}

}  // namespace

void print_difference(const char *name, frame_difference difference,
                      const struct canfd_frame &tx, const struct canfd_frame &rx, bool fd_frames,
                      bool same_kind)
{
    switch (difference) {
    case frame_difference::none:
        break;
    case frame_difference::length:
        printf("%s: data len mismatch: %d %d\n", name, tx.len, rx.len);
        break;
    case frame_difference::identifier:
        printf("%s: id error: %x %x\n", name, tx.can_id, rx.can_id);
        break;
    case frame_difference::data:
        printf("%s: data error\n", name);
        print_frame("TX", tx, fd_frames);
        // A classic frame in an FD run prints in classic form, 123#AA against 123##0AA, which
        // shows the difference even when the bytes match.
        print_frame("RX", rx, fd_frames && same_kind);
        break;
    }
}

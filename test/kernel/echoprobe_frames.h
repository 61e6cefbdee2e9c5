/*
 * The frames echoprobe sends, drawn as it draws them, for the programs that
 * watch or imitate it in the test machine. rand is never seeded, so every
 * process draws the same sequence: per frame the kind (odd: extended), the
 * identifier, then
 *   classic frames: the length code (modulo 9), one number per data byte; a
 *     frame of length code 0 is a remote request;
 *   CAN FD frames (echoprobe -f): the length code (modulo 16, one of the FD
 *     lengths 0 to 64), the bit-rate switch (odd: set), one number per data
 *     byte; there are no remote requests.
 * The record is never cleared: bytes from the length onwards keep what
 * earlier frames left there.
 */
#ifndef ECHOPROBE_FRAMES_H
#define ECHOPROBE_FRAMES_H

#include <linux/can.h>
#include <stdlib.h>

static inline canid_t echoprobe_draw_identifier(void)
{
    if (rand() & 1)
        return ((canid_t)rand() & CAN_EFF_MASK) | CAN_EFF_FLAG;
    return (canid_t)rand() & CAN_SFF_MASK;
}

static inline void echoprobe_draw_frame(struct can_frame *f)
{
    f->can_id = echoprobe_draw_identifier();
    /* The length from a local, not read back from the record: GCC cannot
     * tell that a store into data leaves len at most 8. */
    const int len = rand() % 9;
    f->len = (__u8)len;
    if (len == 0)
        f->can_id |= CAN_RTR_FLAG;
    for (int i = 0; i < len; ++i)
        f->data[i] = (__u8)(rand() & 0xFF);
}

static inline void echoprobe_draw_fd_frame(struct canfd_frame *f)
{
    static const __u8 fd_lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    f->can_id = echoprobe_draw_identifier();
    const int len = fd_lengths[rand() % 16];
    f->len = (__u8)len;
    f->flags = (rand() & 1) ? CANFD_BRS : 0;
    for (int i = 0; i < len; ++i)
        f->data[i] = (__u8)(rand() & 0xFF);
}

#endif

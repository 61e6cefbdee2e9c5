/*
 * The frames echoprobe sends, drawn as it draws them, for the programs that
 * watch or imitate it in the test machine. rand is never seeded, so every
 * process draws the same sequence: per frame the kind (odd: extended), the
 * identifier, the length code (modulo 9), then one number per data byte;
 * a frame of length code 0 is a remote request. The record is never cleared:
 * bytes from the length code onwards keep what earlier frames left there.
 */
#ifndef ECHOPROBE_FRAMES_H
#define ECHOPROBE_FRAMES_H

#include <linux/can.h>
#include <stdlib.h>

static inline void echoprobe_draw_frame(struct can_frame *f)
{
    if (rand() & 1)
        f->can_id = ((canid_t)rand() & CAN_EFF_MASK) | CAN_EFF_FLAG;
    else
        f->can_id = (canid_t)rand() & CAN_SFF_MASK;
    f->len = (__u8)(rand() % 9);
    if (f->len == 0)
        f->can_id |= CAN_RTR_FLAG;
    for (int i = 0; i < f->len; ++i)
        f->data[i] = (__u8)(rand() & 0xFF);
}

#endif

/*
 * bitmeter: how many bit times a classic CAN frame occupies on the bus, from
 * its start-of-frame bit through the 3-bit intermission behind its end of
 * frame, with the fields of the classic frame format of ISO 11898.
 *
 * One function, can_frame_length(). It keeps no state, allocates nothing and
 * is reentrant. Frames are the kernel's own records from <linux/can.h>; a C
 * caller holding a classic record passes `(const struct canfd_frame *)&frame`,
 * a C++ caller the `can_frame` itself (see the overload at the end).
 *
 *   struct can_frame frame = {.can_id = 0x123, .can_dlc = 1, .data = {0xFF}};
 *   can_frame_length((const struct canfd_frame *)&frame, BITLEN_ACTUAL, CAN_MTU)
 *   -> 60: 55 bits of fields and 5 stuff bits
 */
#ifndef ECHOPROBE_BITMETER_H
#define ECHOPROBE_BITMETER_H

#include <linux/can.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * What can_frame_length() counts; n is the frame's length byte, counted as
 * 0 for a remote request (see below).
 *
 * The value is compared as an unsigned number: anything but 0, 1 and 2,
 * negative values included, is refused. C++ fixes the type to unsigned int,
 * the type GCC and Clang give it in C, so that a C++ caller can pass any such
 * value too and the call looks the same from both languages.
 */
#ifdef __cplusplus
enum bitlen_mode : unsigned int {
#else
enum bitlen_mode {
#endif
    /* the fields without stuff bits: 47 + 8n standard, 67 + 8n extended */
    BITLEN_UNSTUFFED = 0,
    /* the fields and the most stuff bits a frame of its format and n can
     * need: 55 + 10n standard, 80 + 10n extended */
    BITLEN_WORST = 1,
    /* the fields and the stuff bits a transmitter inserts into exactly this
     * frame, found from its bit stream and CRC-15 */
    BITLEN_ACTUAL = 2
};

/*
 * Bit times of one classic CAN frame on the bus.
 *
 * frame: the frame, read only, in the canfd_frame layout. Only its first 16
 *        bytes are read (identifier word, length byte n at offset 4, data at
 *        offset 8), so a classic record serves. The caller owes a valid
 *        record of at least 16 bytes when mtu is CAN_MTU and mode is valid;
 *        otherwise frame is not read and may be NULL.
 * mode:  BITLEN_UNSTUFFED, BITLEN_WORST or BITLEN_ACTUAL.
 * mtu:   the size of the record. Only CAN_MTU (16), the classic record, is
 *        measured.
 *
 * Returns the count in bits, or 0 for a request it does not serve; no frame
 * measures 0, the shortest has 47 bits. Refused: an mtu other than CAN_MTU
 * (CANFD_MTU among them) and a mode other than the three above.
 *
 * Identifier word: CAN_EFF_FLAG selects the extended format (identifier in
 * bits 0 to 28), else the standard format (bits 0 to 10; bits 11 to 28 are
 * ignored). CAN_RTR_FLAG makes a remote request. CAN_ERR_FLAG is ignored: a
 * word with it measures like the same word without it.
 *
 * Remote requests have no data field on the bus: every mode measures a frame
 * with CAN_RTR_FLAG without one, its DLC field carrying n unchanged, and
 * reads none of its data bytes. A remote request with n = 8 counts 47 bits
 * unstuffed in the standard format, not 111. In BITLEN_ACTUAL a remote
 * request may have n up to 15, the largest value of the 4-bit DLC field;
 * above that the result is 0.
 *
 * Length byte above 8: BITLEN_UNSTUFFED and BITLEN_WORST count any n, with no
 * upper limit. BITLEN_ACTUAL measures data frames with n from 0 to 8, the
 * classic data field, and gives 0 for a larger n, reading no data byte then.
 */
uint32_t can_frame_length(const struct canfd_frame *frame, enum bitlen_mode mode, int mtu);

#ifdef __cplusplus
} /* extern "C" */

/*
 * C++ callers holding a classic record pass it as it is; the function reads
 * its 16 bytes and nothing past them.
 */
inline uint32_t can_frame_length(const struct can_frame *frame, enum bitlen_mode mode, int mtu)
{
    return can_frame_length(reinterpret_cast<const struct canfd_frame *>(frame), mode, mtu);
}
#endif /* __cplusplus */

#endif /* ECHOPROBE_BITMETER_H */

/* bitmeter: how many bit times a classic CAN frame occupies on the bus.
 *
 * One function, can_frame_length(), counting from the start-of-frame bit
 * through the 3-bit intermission behind the end of frame, with the fields of
 * the classic frame format of ISO 11898. It keeps no state, allocates
 * nothing and is reentrant; a C program links libbitmeter.a with the C
 * compiler alone.
 */
#ifndef ECHOPROBE_BITMETER_H
#define ECHOPROBE_BITMETER_H

#include <stdint.h>

#include <linux/can.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What can_frame_length() counts. The value is compared as an unsigned
 * number: anything but 0, 1 and 2 (negative values included) is refused.
 * In C++ the enumeration is fixed to unsigned int, the type C gives it, so
 * that every such value is a valid value of the type there as well. */
#ifdef __cplusplus
enum bitlen_mode : unsigned int {
#else
enum bitlen_mode {
#endif
	/* the frame's fields without stuff bits: 47 + 8*n (standard format),
	 * 67 + 8*n (extended format) */
	BITLEN_UNSTUFFED = 0,
	/* the fields and the most stuff bits a frame of that format and data
	 * length can need: 55 + 10*n (standard), 80 + 10*n (extended) */
	BITLEN_WORST = 1,
	/* the fields and the stuff bits a transmitter inserts into exactly
	 * this frame's bit stream, its CRC-15 included */
	BITLEN_ACTUAL = 2
};

/* can_frame_length - bit times of one classic CAN frame on the bus
 *
 * frame: the frame record, read only, in the struct canfd_frame layout.
 *        Only its first 16 bytes are read (identifier word at offset 0,
 *        length byte n at offset 4, data from offset 8), so a struct
 *        can_frame serves as well. Must not be NULL when mtu is CAN_MTU.
 * mode:  BITLEN_UNSTUFFED, BITLEN_WORST or BITLEN_ACTUAL.
 * mtu:   the size of the record frame points to. Only CAN_MTU (16), the
 *        classic record, is measured.
 *
 * Returns the number of bit times from start of frame through intermission,
 * or 0 for a request it does not serve; no frame measures 0 (the shortest
 * has 47 bits). Refused, with 0 and without reading the frame: an mtu other
 * than CAN_MTU (CANFD_MTU among them), and a mode other than the three
 * above.
 *
 * Of the identifier word only CAN_EFF_FLAG (extended format, identifier in
 * bits 0 to 28, else standard format with bits 0 to 10) and CAN_RTR_FLAG
 * count; CAN_ERR_FLAG and, in the standard format, bits 11 to 28 are
 * ignored.
 *
 * Remote requests (CAN_RTR_FLAG set) have no data field on the bus: every
 * mode measures them without one, whatever n is, and their DLC field
 * carries n unchanged. A remote request with n = 8 counts 47 bits
 * unstuffed in the standard format, not 111. BITLEN_ACTUAL measures a
 * remote request with n from 0 to 15, the values the 4-bit DLC field can
 * carry, and refuses a larger n with 0. No data byte is read for a remote
 * request.
 *
 * Data frames: BITLEN_UNSTUFFED and BITLEN_WORST take any n, with no upper
 * limit. BITLEN_ACTUAL reads the first n data bytes and serves n from 0 to
 * 8 only: a larger n, beyond the classic frame's data field, gives 0 and
 * nothing outside the record's 16 bytes is read.
 */
uint32_t can_frame_length(const struct canfd_frame *frame,
			  enum bitlen_mode mode, int mtu);

#ifdef __cplusplus
} /* extern "C" */

/* The same for a classic record: reads nothing past its 16 bytes. */
inline uint32_t can_frame_length(const struct can_frame *frame,
				 enum bitlen_mode mode, int mtu)
{
	return can_frame_length(
		reinterpret_cast<const struct canfd_frame *>(frame), mode, mtu);
}
#endif

#endif /* ECHOPROBE_BITMETER_H */

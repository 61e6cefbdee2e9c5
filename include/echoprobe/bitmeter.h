/*
 * bitmeter: how many bit times a CAN frame occupies on the bus, from its
 * start-of-frame bit through the 3-bit intermission behind its end of frame,
 * with the frame formats of ISO 11898-1: classic frames with
 * can_frame_length(), CAN FD frames with canfd_frame_length(), which also
 * tells how many of the bits go at the data bit rate.
 *
 * The functions keep no state, allocate nothing and are reentrant. Frames are
 * the kernel's own records from <linux/can.h>; a C caller holding a classic
 * record passes `(const struct canfd_frame *)&frame` to can_frame_length(), a
 * C++ caller the `can_frame` itself (see the overload at the end).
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
 * What can_frame_length() and canfd_frame_length() count. For classic frames
 * n is the frame's length byte, counted as 0 for a remote request (see
 * below); CAN FD frames are described above canfd_frame_length().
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
    /* the fields without stuff bits (an FD frame's fixed ones aside); classic:
     * 47 + 8n standard, 67 + 8n extended */
    BITLEN_UNSTUFFED = 0,
    /* the fields and the most stuff bits a frame of its kind and length can
     * need; classic: 55 + 10n standard, 80 + 10n extended */
    BITLEN_WORST = 1,
    /* the fields and the stuff bits a transmitter inserts into exactly this
     * frame, found from its bit stream (and, classic, its CRC-15) */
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
 * (CANFD_MTU among them: CAN FD frames are measured by canfd_frame_length()
 * below) and a mode other than the three above.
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

/*
 * Bit times of one CAN FD frame on the bus, and how many of them go at the
 * data bit rate.
 *
 * frame:     the frame, read only, a 72-byte canfd_frame record (CANFD_MTU):
 *            its identifier word, length byte, flags and up to 64 data bytes.
 *            The record is taken for an FD frame by its size, CANFD_FDF set
 *            or not. The caller owes a valid record when mode is valid;
 *            otherwise frame is not read and may be NULL.
 * mode:      BITLEN_UNSTUFFED, BITLEN_WORST or BITLEN_ACTUAL (below).
 * data_bits: when not NULL, receives how many of the bits counted go at the
 *            data bit rate: 0 without CANFD_BRS, and 0 with a refused request.
 *
 * Returns the count in bits, start of frame through intermission, or 0 for a
 * request it does not serve; no FD frame measures 0, the shortest has 62
 * bits. Refused: a mode other than the three, a remote request (CAN_RTR_FLAG:
 * CAN FD has no remote frames), an error frame (CAN_ERR_FLAG) and a length
 * byte above 64 (CANFD_MAX_DLEN).
 *
 * The frame, in bus order (ISO 11898-1:2015), every field most significant
 * bit first:
 *
 *   base      SOF 0, identifier 11, RRS 0, IDE 0                    14 bits
 *   extended  SOF 0, identifier bits 28-18, SRR 1, IDE 1, bits 17-0, RRS 0
 *                                                                   33 bits
 *   both      FDF 1, res 0, BRS, ESI, DLC 4                          8 bits
 *             data, 8 bits a byte
 *             fixed stuff bit, stuff count 4, CRC sequence 17 or 21,
 *             with fixed stuff bits                      27 or 32 bits
 *             CRC delimiter 1, ACK slot 1, ACK delimiter 1,
 *             end of frame 7, intermission 3                        13 bits
 *
 * CAN_EFF_FLAG selects the extended format (identifier in bits 0 to 28), else
 * the base format (bits 0 to 10; bits 11 to 28 are ignored). BRS is 1 with
 * CANFD_BRS, ESI is 1 with CANFD_ESI (an error passive transmitter); other
 * flag bits are ignored. The DLC and the data field come from the length
 * byte: a length that is none of the 16 of the DLC field (0 to 8, 12, 16, 20,
 * 24, 32, 48, 64) goes on the bus with the next larger one, and the bytes
 * added are counted as 0 (what a driver sends there is its own choice; the
 * kernel's mcp251xfd driver sends 0). Of the data the function reads as many
 * bytes as the length byte says; the record's bytes beyond them are not
 * looked at.
 *
 * Stuff bits. From SOF through the last data bit a transmitter inserts after
 * five equal bits one of the other value, which counts toward the next run
 * (dynamic stuff bits). The stuff count field carries their number modulo 8,
 * Gray-coded, and a parity bit. The stuff count and the CRC sequence are not
 * stuffed so; instead a fixed stuff bit, the complement of the bit before it,
 * stands before the stuff count and after every fourth bit from there: 6 of
 * them with the CRC-17 (up to 16 data bytes), 7 with the CRC-21 (20 and
 * more). The CRC covers SOF through the stuff count, the dynamic stuff bits
 * included and the fixed ones not; since the field after the data has a
 * fixed length, the frame's length depends on its dynamic stuff bits alone
 * and not on the CRC.
 *
 * A run of five equal bits that ends on the last data bit (or, without data,
 * on the last DLC bit) gets no dynamic stuff bit: the fixed stuff bit, the
 * complement of that last bit, follows it alone, and the stuff count does not
 * count it. ISO 11898-1:2015, clause 10.5, says so outright: "even if the
 * last bits of the preceding field are a sequence of five consecutive bits
 * of identical value, there shall be only the fixed stuff bit, there shall
 * not be two consecutive stuff bits" (quoted in the kernel's commit
 * 9fde4c557f78, "can: length: fix bitstuffing count"). The fixed stuff bit
 * already breaks the run, as the dynamic one would. Controllers do the
 * same: the CTU CAN FD core (behind the kernel's ctucanfd driver, tested
 * with the ISO 16845-1 sequence) sends the one bit there and leaves it out
 * of its stuff count. A classic frame has no such field: there a run that
 * ends on the last CRC bit keeps its stuff bit.
 *
 * The split between the rates. The bit rate switches to the data rate at the
 * sample point of BRS and back at the sample point of the CRC delimiter.
 * Counting BRS at the nominal rate and the CRC delimiter at the data rate
 * gives the frame's exact time for any sample points, since the two bits
 * together always take one nominal and one data bit time. So with CANFD_BRS
 * the data-rate bits are ESI through the CRC delimiter, the stuff bits among
 * them included (a dynamic stuff bit behind BRS is one of them): the frame
 * takes (result - *data_bits) nominal bit times and *data_bits data bit
 * times. Without CANFD_BRS every bit goes at the nominal rate.
 *
 * The modes, with n data bytes on the bus (the length byte rounded up) and
 * the data-rate bits with CANFD_BRS:
 *
 *   BITLEN_UNSTUFFED  the fields with their fixed stuff bits and without
 *                     dynamic ones: 62 + 8n base, 81 + 8n extended, 5 more
 *                     with the CRC-21 (n > 16); data rate 33 + 8n, or
 *                     38 + 8n with the CRC-21.
 *   BITLEN_WORST      the fields and the most dynamic stuff bits that a frame
 *                     of its format, BRS, ESI and DLC can carry, whatever its
 *                     identifier and data; the data-rate bits are those of
 *                     that frame. For each such kind one frame carries the
 *                     most stuff bits at the nominal rate (3 base, 7
 *                     extended) and at the data rate at once, so the result
 *                     is a bound on the frame's time for any two bit rates.
 *                     In that frame the data continue the DLC's last run:
 *                     from a run of r bits, a stuff bit after 5 - r data
 *                     bits, then one after every 4, none behind the last
 *                     data bit. A base frame without data, BRS or ESI
 *                     carries at most 4 stuff bits (66 bits), with 1 byte
 *                     5 (75 bits), with 64 bytes 131 (710 bits; extended
 *                     135, 733 bits).
 *                     The kernel's formula (include/linux/can/length.h:
 *                     L + (L - 1) / 4 for the L bits of header and data) is
 *                     a looser bound, 1 to 4 bits above: it takes every
 *                     bit of the header for free and gives the last data
 *                     bit a stuff bit; for the base frame without data it
 *                     counts 67.
 *   BITLEN_ACTUAL     the fields and the dynamic stuff bits of this frame's
 *                     own bit stream.
 */
uint32_t canfd_frame_length(const struct canfd_frame *frame, enum bitlen_mode mode,
                            uint32_t *data_bits);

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

/*
 * cantext: CAN frames as text, for SocketCAN programs in C and C++.
 *
 * Frames are the kernel's own records from <linux/can.h>: `struct can_frame`
 * (classic CAN, 16 bytes) and `struct canfd_frame` (CAN FD, 72 bytes). The two
 * agree in the identifier word (offset 0), the length byte (offset 4) and the
 * data (offset 8), so the functions below take the FD layout and read the
 * flags byte, or more than 8 data bytes, only when the caller says the frame
 * is an FD frame (maximum data length 64). A C caller holding a classic record
 * passes `(const struct canfd_frame *)&frame` with a maximum of 8; a C++
 * caller passes the `can_frame` itself (see the overloads at the end).
 *
 * The library keeps no state, allocates nothing and never fails: every text
 * goes into a buffer that the caller owns and sizes as stated per function.
 * Out-of-range values are masked or limited, never refused. The parsers are
 * the exception: they refuse malformed text, by their result.
 *
 * Compact text form, one frame per line without a line end:
 *
 *   123#DEADBEEF         standard frame, 3-digit identifier (masked 0x7FF)
 *   12345678#11          extended frame, 8 digits (masked 0x1FFFFFFF)
 *   20000004#0004...     error frame, 8 digits with the error flag showing
 *   123#R3               remote request of length 3 ("123#R" for length 0)
 *   123##5.01.02.03      FD frame: "#", flags digit, data; "." optional
 *
 * Long listing, one frame per line in fixed columns (sprint_long_canframe):
 *
 *   123   [4]  DE AD BE EF               '....'
 */
#ifndef ECHOPROBE_LIB_H
#define ECHOPROBE_LIB_H

#include <linux/can.h>
#include <linux/can/error.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Byte count of a data length code.
 *
 *   code   0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15
 *   bytes  0  1  2  3  4  5  6  7  8 12 16 20 24 32 48 64
 *
 * dlc: a length code; its upper four bits are ignored.
 * Returns the number of data bytes, 0 to 64.
 */
unsigned char can_dlc2len(unsigned char dlc);

/*
 * Smallest data length code whose byte count is at least len.
 *
 *   bytes  0..8  9..12  13..16  17..20  21..24  25..32  33..48  49..64
 *   code   0..8      9      10      11      12      13      14      15
 *
 * len: a byte count; any count above 64 gives 15.
 * Returns a length code, 0 to 15.
 */
unsigned char can_len2dlc(unsigned char len);

/* "0123456789ABCDEF" and a zero byte: the digits of every printer here. */
extern const char hex_asc_upper[];

/*
 * Buffer sizes for sprint_canframe, its terminating zero counted: the longest
 * classic text has 32 characters, the longest FD text 203.
 */
enum {
    CANTEXT_COMPACT_SIZE = 33,   /* maxdlen 8 (CAN_MAX_DLEN) */
    CANTEXT_COMPACT_FD_SIZE = 204 /* maxdlen 64 (CANFD_MAX_DLEN) */
};

/*
 * Writes the compact text of a frame, zero-terminated, at the start of buf.
 *
 * buf:     the output; the caller owes at least CANTEXT_COMPACT_SIZE (33)
 *          bytes when maxdlen is 8 and at least CANTEXT_COMPACT_FD_SIZE (204)
 *          bytes when maxdlen is 64.
 * cf:      the frame, read only. With maxdlen 8 no byte past the 16th is
 *          read, so a classic record serves; otherwise it is a full FD record.
 * sep:     non-zero puts "." between data bytes (and after the FD flags
 *          digit when data follow).
 * maxdlen: 8 (CAN_MAX_DLEN) for the classic form, 64 (CANFD_MAX_DLEN) for
 *          the FD form. Other values up to 64 print up to that many data
 *          bytes after a single "#", with no remote request or FD body;
 *          0 or less prints the identifier and "#" alone.
 *
 * At most min(length byte, maxdlen) data bytes are printed. In the classic
 * form a remote request prints "R" and, for a length of 1 to 8, its digit.
 * Longest texts: 32 characters (classic), 203 (FD).
 */
void sprint_canframe(char *buf, const struct canfd_frame *cf, int sep, int maxdlen);

/*
 * Writes the compact text of a frame to stream, then eol unless it is null.
 *
 * Arguments as for sprint_canframe; the text is built in a buffer on the
 * stack, so the caller owes no buffer. Stream errors are not examined.
 */
void fprint_canframe(FILE *stream, const struct canfd_frame *cf, const char *eol, int sep,
                     int maxdlen);

/*
 * Value of one hexadecimal digit.
 *
 * c: any character; it is taken as 8 bits, so no byte of 128 or above is a
 *    digit.
 * Returns 0 to 9 for "0" to "9", 10 to 15 for "A" to "F" and "a" to "f",
 * and 16 for every other character.
 */
unsigned char asc2nibble(char c);

/*
 * Converts a string of hexadecimal digits (no separators) to bytes, two
 * digits a byte, the high digit first; digits in either case.
 *
 * arg:     the text, zero-terminated; not read past its zero.
 * data:    the output; the caller owes maxdlen bytes.
 * maxdlen: the most bytes the text may give.
 *
 * Returns 0 on success, 1 on failure: the reverse sense of parse_canframe.
 * On success data holds the strlen(arg) / 2 bytes, then zeros up to maxdlen.
 * An empty text, an odd number of digits or more than 2 * maxdlen digits
 * fails with data untouched. A character that is no digit fails with data
 * cleared to maxdlen bytes but for the bytes converted before it (the byte
 * it falls in may hold the high digit already).
 */
int hexstring2data(const char *arg, unsigned char *data, int maxdlen);

/*
 * Parses the compact text of a frame (the form shown at the top) into a
 * record. Accepts everything sprint_canframe writes, and more: digits in
 * either case, "r" for "R", a length digit "0" to "8" after "R", one "."
 * before any data byte, and text past the last byte the frame can hold.
 *
 *   ddd#...        3-digit identifier, taken as it is: no flag, no test
 *                  against 0x7FF
 *   dddddddd#...   8-digit identifier, the whole word with its top three
 *                  bits; the extended flag is added unless the error flag
 *                  (0x20000000) is set
 *   ...#R[0-8]     remote request: the flag is added, the digit is the
 *                  length; nothing after it is examined
 *   ...##f...      FD frame: flags digit f, then up to 64 data bytes
 *   ...#...        classic frame: up to 8 data bytes
 *
 * cs: the text, zero-terminated, without a line end; not read past its zero.
 * cf: the output, a full 72-byte FD record whatever the text holds. It is
 *     written through its bytes, so any 72 bytes aligned for a canfd_frame
 *     serve. All 72 are cleared first; after a result of 16 the first 16
 *     form a can_frame (bytes 5 to 7 zero) and bytes 16 to 71 stay zero.
 *     The length is the number of bytes given (an FD text of 9 bytes gives
 *     9); bytes past it are zero.
 *
 * Returns 16 (CAN_MTU) for a classic frame, 72 (CANFD_MTU) for an FD frame,
 * 0 when the text is no compact text: shorter than 4 characters, an
 * identifier of other than 3 or 8 digits or with a non-digit, a missing or
 * bad FD flags digit, or a bad data character before the limit (a lone last
 * digit, "..", a space, a line end). After 0 the record is not a frame: it
 * holds what was stored before the failing character.
 */
int parse_canframe(const char *cs, struct canfd_frame *cf);

/*
 * parse_canframe of a text given by its length: the same result and the same
 * record as parse_canframe gives for a zero-terminated copy of the text.
 *
 * cs:  the text, len bytes, with no zero needed behind it; a zero byte among
 *      them ends it there, as it would end the copy. No byte at or past
 *      cs + len is read, so cs may be a field within a larger buffer.
 * len: the text's length in bytes.
 * cf:  as for parse_canframe.
 */
int parse_canframe_len(const char *cs, size_t len, struct canfd_frame *cf);

/*
 * Buffer sizes for snprintf_can_error_frame that never cut the description:
 * its longest has 465 characters and 9 separators, and a terminating zero.
 * CANTEXT_ERROR_TEXT_SIZE_FOR(strlen(sep)) for any sep; for "\n\t" it is 484.
 */
#define CANTEXT_ERROR_TEXT_SIZE_FOR(sep_length) (466 + 9 * (sep_length))
enum {
    CANTEXT_ERROR_TEXT_SIZE = CANTEXT_ERROR_TEXT_SIZE_FOR(1) /* 475, for the "," default */
};

/*
 * Describes a SocketCAN error frame (<linux/can/error.h>) in words, e.g.
 *
 *   controller-problem{rx-error-warning}
 *   protocol-violation{{bit-stuffing-error,error-on-tx}{crc-delimiter}},bus-error
 *   lost-arbitration{at bit 5},error-counter-tx-rx{{96}{0}}
 *
 * The description is the entries of the class bits 0 to 8 that are set, in
 * ascending order, then "error-counter-tx-rx{{tx}{rx}}" when data byte 6 or 7
 * is not 0, with sep between two entries; the counter entry is preceded by
 * sep even when no class entry stands before it. Details in braces:
 *   CAN_ERR_LOSTARB  "{at bit N}", N = data[0]
 *   CAN_ERR_CRTL     "{...}", the names of the bits set in data[1]
 *   CAN_ERR_PROT     "{{...}{loc}}", the names of the bits set in data[2]
 *                    and the location named by data[3] (only codes 1 to 31)
 * Names within braces are joined by ",", whatever sep is.
 *
 * buf: the output, len bytes; may be null when len is 0.
 * len: the size of buf. The description is cut to len - 1 characters and a
 *      zero byte, as snprintf cuts; nothing is stored at or past buf[len], and
 *      len 0 stores nothing. A buffer of CANTEXT_ERROR_TEXT_SIZE bytes (475) is
 *      never cut with the "," default, one of
 *      CANTEXT_ERROR_TEXT_SIZE_FOR(strlen(sep)) never with any sep.
 * cf:  the frame, read only: its identifier word and its 8 data bytes, not
 *      its length byte. A C caller holding an FD record passes
 *      `(const struct can_frame *)&fdframe`; C++ has an overload.
 * sep: the text between entries, copied as it is (no format); null for ",".
 *
 * Leaves buf untouched, not even storing a zero byte, when the frame has no
 * CAN_ERR_FLAG; when its class (can_id & CAN_ERR_MASK) has a bit above
 * CAN_ERR_CNT, which is also reported as "Error class 0x... is invalid\n" on
 * stderr, the library's only output of its own; and when no class bit 0 to 8
 * is set and both counters are 0. Callers who need a string in every case
 * make buf an empty string first.
 */
void snprintf_can_error_frame(char *buf, size_t len, const struct can_frame *cf, const char *sep);

/*
 * Options of the long listing, or-ed together; other bits are ignored.
 *
 *   LISTING_CHARS         the shown bytes as characters between quotes, in a
 *                         column of their own (at most 8 bytes; bytes outside
 *                         0x20 to 0x7E show as "."); not for error frames or
 *                         remote requests
 *   LISTING_BITS          each byte as eight binary digits, bit 7 first
 *   LISTING_REVERSED      bytes (and characters) from the last to the first;
 *                         "`" separates the groups after the first and
 *                         stands for both quotes
 *   LISTING_ERROR_TEXT    fprint_long_canframe only: an error frame's
 *                         description beneath it
 *   LISTING_ALIGN_STD_ID  standard identifiers right-aligned in the eight
 *                         columns of an extended one
 */
enum {
    LISTING_CHARS = 0x01,
    LISTING_BITS = 0x02,
    LISTING_REVERSED = 0x04,
    LISTING_ERROR_TEXT = 0x08,
    LISTING_ALIGN_STD_ID = 0x10
};

/*
 * Buffer sizes for sprint_long_canframe, its terminating zero counted: the
 * longest line has 100 characters when maxdlen is 8 (an 8-digit identifier, 8
 * bytes in bits, the character field or "ERRORFRAME"); otherwise 591 (64 bytes
 * in bits), and 207 without LISTING_BITS. The first 15 bytes are always
 * written, whatever the line.
 */
enum {
    CANTEXT_LISTING_SIZE = 101,        /* maxdlen 8 (CAN_MAX_DLEN) */
    CANTEXT_LISTING_FD_SIZE = 592,     /* any other maxdlen */
    CANTEXT_LISTING_FD_HEX_SIZE = 208, /* any other maxdlen, without LISTING_BITS */
    CANTEXT_LISTING_MIN_SIZE = 15      /* never less, even for a short line */
};

/*
 * Writes a frame as one line of fixed columns, zero-terminated and without a
 * line end, at the start of buf:
 *
 *   123   [3]  48 69 00                  'Hi.'
 *   00012345   [3]  48 69 00                  'Hi.'
 *   20000004   [8]  00 04 00 00 00 00 00 00   ERRORFRAME
 *   123   [3]  remote request
 *   123  [12]  41 42 43 44 45 46 47 48 49 4A 4B 4C
 *
 * The identifier takes 8 digits for extended and error frames (the error
 * flag shows in the first), 3 for standard ones. Then come the number of
 * bytes shown, n = min(length byte, maxdlen), in brackets, and the n bytes.
 * When n is 8 or less, "ERRORFRAME" (error frames) or the character field
 * (LISTING_CHARS) follows, always at the same column: 37 for a 3-digit
 * identifier and 42 for an 8-digit one, 48 columns later with LISTING_BITS.
 *
 * buf:     the output; the caller owes at least CANTEXT_LISTING_SIZE (101)
 *          bytes when maxdlen is 8 and at least CANTEXT_LISTING_FD_SIZE (592)
 *          otherwise (CANTEXT_LISTING_FD_HEX_SIZE, 208, are enough without
 *          LISTING_BITS). The first 15 bytes are always written, so never
 *          less than CANTEXT_LISTING_MIN_SIZE.
 * cf:      the frame, read only: the identifier word, the length byte and
 *          the n bytes shown. With maxdlen 8 no byte past the 16th is read,
 *          so a classic record serves; otherwise it is a full FD record.
 * view:    LISTING_* options; LISTING_ERROR_TEXT changes nothing here.
 * maxdlen: 8 (CAN_MAX_DLEN) for classic frames: the length as one digit,
 *          "[3]", and remote requests show "remote request" instead of data.
 *          Any other value is the FD form: two digits, "[03]", and no remote
 *          request. A value above 64 counts as 64 and one below 0 as 0.
 */
void sprint_long_canframe(char *buf, const struct canfd_frame *cf, int view, int maxdlen);

/*
 * Writes the long listing of a frame to stream; then, with
 * LISTING_ERROR_TEXT and an error frame, "\n\t" and its description
 * (snprintf_can_error_frame with "\n\t" between the entries, so each entry
 * stands on a line of its own after a tab; nothing after the "\n\t" when the
 * frame has nothing to describe); then eol unless it is null.
 *
 * Arguments as for sprint_long_canframe; the text is built in a buffer on the
 * stack, so the caller owes no buffer. Stream errors are not examined.
 */
void fprint_long_canframe(FILE *stream, const struct canfd_frame *cf, const char *eol, int view,
                          int maxdlen);

#ifdef __cplusplus
} /* extern "C" */

/*
 * C++ callers holding a classic record pass it as it is. The overloads read
 * its 16 bytes and nothing past them, whatever maxdlen says: the record is
 * copied into an FD record whose bytes 16 to 71 are zero.
 */
#include <string.h>

inline struct canfd_frame canfd_frame_from_classic(const struct can_frame *cf)
{
    struct canfd_frame wide = {};
    memcpy(&wide, cf, sizeof *cf);
    return wide;
}

inline void sprint_canframe(char *buf, const struct can_frame *cf, int sep, int maxdlen)
{
    const struct canfd_frame wide = canfd_frame_from_classic(cf);
    sprint_canframe(buf, &wide, sep, maxdlen);
}

inline void fprint_canframe(FILE *stream, const struct can_frame *cf, const char *eol, int sep,
                            int maxdlen)
{
    const struct canfd_frame wide = canfd_frame_from_classic(cf);
    fprint_canframe(stream, &wide, eol, sep, maxdlen);
}

inline void sprint_long_canframe(char *buf, const struct can_frame *cf, int view, int maxdlen)
{
    const struct canfd_frame wide = canfd_frame_from_classic(cf);
    sprint_long_canframe(buf, &wide, view, maxdlen);
}

inline void fprint_long_canframe(FILE *stream, const struct can_frame *cf, const char *eol,
                                 int view, int maxdlen)
{
    const struct canfd_frame wide = canfd_frame_from_classic(cf);
    fprint_long_canframe(stream, &wide, eol, view, maxdlen);
}

/* An FD record describes as its first 16 bytes, which are all that is read. */
inline void snprintf_can_error_frame(char *buf, size_t len, const struct canfd_frame *cf,
                                     const char *sep)
{
    snprintf_can_error_frame(buf, len, reinterpret_cast<const struct can_frame *>(cf), sep);
}
#endif /* __cplusplus */

#endif /* ECHOPROBE_LIB_H */

// busmeter: the CAN frames of packet captures (pcap and pcapng), by their
// link type:
//
//   CAN_SOCKETCAN (227)  the frame as SocketCAN gives it, its identifier word
//                        in network byte order (big-endian)
//   LINUX_SLL (113)      Linux "cooked" capture (tcpdump -i any): a 16-byte
//                        header, then with protocol 0x000C (CAN) or 0x000D
//                        (CAN FD) the SocketCAN frame, its identifier word in
//                        the byte order of the host that captured it
//   LINUX_SLL2 (276)     the same with a 20-byte header that has the
//                        interface's index
//
// A frame is CAN FD when it comes as such (protocol 0x000D; the CANFD_FDF
// flag) or when its record is longer than a classic one (CAN_MTU). CAN XL
// frames, other protocols and other link types are passed over with their
// kind; a record too short for what it says it holds is bad, never guessed.
//
// Interface names: pcapng's interface block may name the interface (tcpdump
// and Wireshark write the name captured on, such as can0), and that name is
// taken when it is one busmeter can use (1 to 15 bytes, printable, no blank,
// no '=', not "any"). Otherwise the name is the capture file's stem (its
// base name up to the first '.', bytes other than letters, digits, '-' and
// '_' as '_', cut to fit), a '.' and the interface's number: its index in
// the file (0 for the one interface of a pcap file) or, for LINUX_SLL2, the
// interface index the packet names. trip.pcap gives trip.0, a capture of
// tcpdump -i any in the LINUX_SLL2 form trip.4 and trip.5 for two buses.
#ifndef ECHOPROBE_BUSMETER_CAN_CAPTURE_H
#define ECHOPROBE_BUSMETER_CAN_CAPTURE_H

#include "options.h"

#include <linux/can.h>

#include <cstddef>
#include <cstdint>

namespace busmeter {

constexpr int LINKTYPE_LINUX_SLL = 113;
constexpr int LINKTYPE_CAN_SOCKETCAN = 227;
constexpr int LINKTYPE_LINUX_SLL2 = 276;

enum class capture_result { frame, skipped, bad };

// The byte order of the identifier word of a cooked capture's frame.
enum class id_order { big, little };

struct capture_frame {
    int mtu; // CAN_MTU or CANFD_MTU
    struct canfd_frame frame;
    // A CAN FD frame without CANFD_FDF in its flags: Linux (6.1 at least)
    // sets FDF in every CAN FD frame, and libpcap 1.10 (Debian 12's tcpdump)
    // clears the whole flags byte of the frames it captures on a CAN
    // interface (CAN_SOCKETCAN), so that their BRS and ESI are lost; -i any
    // (LINUX_SLL2) keeps them. Such a frame's BRS may be missing.
    bool fd_without_fdf;
    bool has_ifindex; // LINUX_SLL2: the packet names its interface
    std::uint32_t ifindex;
};

// The frame of a captured packet of the link type: caplen bytes at data,
// length the packet's length on the wire. skipped: a packet of another kind,
// named in why ("link type 1 (EN10MB)", "CAN XL frame"); bad: the reason in
// why.
capture_result read_can_capture(int linktype, const unsigned char *data, std::size_t caplen,
                                std::size_t length, id_order cooked_order, capture_frame *out,
                                char *why, std::size_t why_size);

// The stem of a capture file's interface names, from its path ("-" for
// standard input gives "stdin").
void capture_stem(char (&out)[MAX_NAME + 1], const char *path);

// The name of an interface: given (length bytes, or null) when usable, else
// the stem, '.' and the number. Returns its length.
std::size_t capture_interface_name(char (&out)[MAX_NAME + 1], const char *stem, const char *given,
                                   std::size_t given_length, std::uint64_t number);

} // namespace busmeter

#endif

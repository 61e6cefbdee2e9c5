// busmeter: CAN frames out of captured packets, and the names of their
// interfaces.

#include "can_capture.h"

#include "record_reader.h"

#include <pcap/pcap.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace busmeter {

namespace {

constexpr std::uint16_t SLL_PROTOCOL_CAN = 0x000C;
constexpr std::uint16_t SLL_PROTOCOL_CANFD = 0x000D;
constexpr std::uint16_t SLL_PROTOCOL_CANXL = 0x000E;
constexpr std::size_t SLL_HEADER = 16;
constexpr std::size_t SLL2_HEADER = 20;
// The byte that holds a CAN FD frame's length has CANXL_XLF in a CAN XL frame.
constexpr unsigned char CANXL_XLF_BIT = 0x80;
constexpr std::size_t FRAME_HEADER = 8; // identifier word, length, flags, two more

std::uint16_t be16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Each byte is widened before its shift, since a first byte of 0x80 or more, as CAN_EFF_FLAG
// gives, would not fit an int shifted by 24. The bytes 80 00 01 23 give 0x80000123.
std::uint32_t be32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[0]);
}

// Above 8 bytes CAN FD has only these lengths, so 12 passes and 9 does not.
bool valid_fd_length(unsigned len)
{
    return len <= CANFD_MAX_DLEN && (len <= 8 || len == 12 || len == 16 || len == 20 ||
                                     len == 24 || len == 32 || len == 48 || len == 64);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): vsnprintf does the work, and the attribute checks each format
__attribute__((format(printf, 4, 5))) capture_result say(capture_result result, char *why,
                                                          std::size_t why_size,
                                                          const char *format, ...)
{
    // Gives back the result it was handed, so that a caller writes its reason and returns in one
    // statement. A reason too long for why_size is cut.
    std::va_list args;
    va_start(args, format);
    (void)std::vsnprintf(why, why_size, format, args);
    va_end(args);
    return result;
}

// A SocketCAN frame record of caplen bytes (length on the wire); fd when its
// protocol says so.
capture_result read_socketcan(const unsigned char *data, std::size_t caplen, std::size_t length,
                              std::uint32_t id, bool fd, capture_frame *out, char *why,
                              std::size_t why_size)
{
    // Bytes 4 to 7 are read below, so the whole header must be there first.
    if (caplen < FRAME_HEADER)
        return say(capture_result::bad, why, why_size,
                   "a record of %u bytes, shorter than a frame's header", static_cast<unsigned>(caplen));
    // Looked at before the length is judged: no length up to 64 has this bit, and a CAN XL frame
    // is to be skipped, not called bad.
    if (data[4] & CANXL_XLF_BIT)
        return say(capture_result::skipped, why, why_size, "CAN XL frame");
    const unsigned len = data[4];
    // The wire length is compared, not caplen, so that a snapshot cut does not make a CAN FD frame
    // classic: a 72-byte record cut to 16 is still CAN FD.
    fd = fd || (data[5] & CANFD_FDF) || length > CAN_MTU;
    // 0x800 without CAN_EFF_FLAG is refused. Error frames are let through, as these bits hold
    // their error class.
    if (!(id & (CAN_EFF_FLAG | CAN_ERR_FLAG)) && (id & CAN_EFF_MASK) > CAN_SFF_MASK)
        return say(capture_result::bad, why, why_size, "a standard identifier above 7FF");
    clear_frame(&out->frame);
    out->frame.can_id = id;
    out->frame.len = static_cast<__u8>(len);
    // Comes before the CAN FD case, so that an error frame has CAN_MTU even when fd is set.
    if (id & CAN_ERR_FLAG) {
        // An error frame counts without bits; its class and data are kept.
        if (len > CAN_MAX_DLEN)
            return say(capture_result::bad, why, why_size, "an error frame of length %u", len);
        out->mtu = CAN_MTU;
    } else if (fd) {
        if (!valid_fd_length(len))
            return say(capture_result::bad, why, why_size, "a CAN FD frame of length %u", len);
        // CAN FD has no remote frames; refusing them here leaves the flag to classic frames, and
        // to error frames.
        if (id & CAN_RTR_FLAG)
            return say(capture_result::bad, why, why_size, "a CAN FD frame with the remote flag");
        clear_fd_data(&out->frame);
        // Only these two flags are kept; whether CANFD_FDF was there goes into fd_without_fdf
        // instead.
        out->frame.flags = data[5] & (CANFD_BRS | CANFD_ESI);
        out->fd_without_fdf = !(data[5] & CANFD_FDF);
        out->mtu = CANFD_MTU;
    } else {
        if (len > CAN_MAX_DLEN)
            return say(capture_result::bad, why, why_size, "a classic frame of length %u", len);
        // A classic frame of 8 bytes may carry a raw DLC of 9 to 15. With len 8 a value of 12 is
        // kept; with len 5 it is ignored.
        if (len == CAN_MAX_DLEN && data[7] > CAN_MAX_DLEN && data[7] <= CAN_MAX_RAW_DLC)
            out->frame.__res1 = data[7]; // len8_dlc
        out->mtu = CAN_MTU;
    }
    const bool remote = (id & CAN_RTR_FLAG) && !(id & CAN_ERR_FLAG);
    // A remote frame's length is the one it asks for, with no data behind it, so a record of 8
    // bytes is enough for a remote frame of length 8.
    const std::size_t data_bytes = remote ? 0 : len;
    // A 64-byte CAN FD frame needs 72 bytes here. The length checks above have already kept len
    // within frame.data.
    if (caplen < FRAME_HEADER + data_bytes)
        return say(capture_result::bad, why, why_size,
                   "a record cut to %u bytes by the capture's snapshot length",
                   static_cast<unsigned>(caplen));
    // put_classic_data is called only when the record holds all 16 bytes of a classic frame; from
    // a shorter one exactly the data bytes are copied.
    if (out->mtu == CAN_MTU && caplen >= CAN_MTU)
        put_classic_data(&out->frame, data + FRAME_HEADER, static_cast<unsigned>(data_bytes));
    else
        std::memcpy(out->frame.data, data + FRAME_HEADER, data_bytes);
    return capture_result::frame;
}

// caplen and length come without the cooked header. Protocols other than CAN are skipped rather
// than bad, since a cooked capture may hold other traffic too.
capture_result read_cooked(std::uint16_t protocol, const unsigned char *payload,
                           std::size_t caplen, std::size_t length, id_order order,
                           capture_frame *out, char *why, std::size_t why_size)
{
    if (protocol == SLL_PROTOCOL_CANXL)
        return say(capture_result::skipped, why, why_size, "CAN XL frame");
    if (protocol != SLL_PROTOCOL_CAN && protocol != SLL_PROTOCOL_CANFD)
        return say(capture_result::skipped, why, why_size, "Linux cooked protocol 0x%04x",
                   protocol);
    if (caplen < 4)
        return say(capture_result::bad, why, why_size,
                   "a record of %u bytes, shorter than a frame's header", static_cast<unsigned>(caplen));
    // The wrong order changes the kind of frame, not just its number: 23 01 00 00 is identifier
    // 123 in little-endian, but has CAN_ERR_FLAG set when read as big-endian.
    const std::uint32_t id = order == id_order::big ? be32(payload) : le32(payload);
    return read_socketcan(payload, caplen, length, id, protocol == SLL_PROTOCOL_CANFD, out, why,
                          why_size);
}

// The name is taken by its length and needs no null at its end; a null inside it is refused with
// the control characters.
bool usable_name(const char *name, std::size_t length)
{
    if (length == 0 || length > MAX_NAME || (length == 3 && std::memcmp(name, "any", 3) == 0))
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c <= ' ' || c >= 0x7F || c == '=')
            return false;
    }
    return true;
}

} // namespace

capture_result read_can_capture(int linktype, const unsigned char *data, std::size_t caplen,
                                std::size_t length, id_order cooked_order, capture_frame *out,
                                char *why, std::size_t why_size)
{
    // Reset for each packet, so that nothing of an earlier one stays in out. The frame and mtu are
    // to be read only when the result is frame.
    out->has_ifindex = false;
    out->ifindex = 0;
    out->fd_without_fdf = false;
    switch (linktype) {
    case LINKTYPE_CAN_SOCKETCAN:
        // Only the identifier word is needed for be32; read_socketcan checks the rest of the
        // header.
        if (caplen < 4)
            return say(capture_result::bad, why, why_size,
                       "a record of %u bytes, shorter than a frame's header",
                       static_cast<unsigned>(caplen));
        return read_socketcan(data, caplen, length, be32(data), false, out, why, why_size);
    case LINKTYPE_LINUX_SLL:
        if (caplen < SLL_HEADER)
            return say(capture_result::bad, why, why_size,
                       "a record of %u bytes, shorter than its cooked header",
                       static_cast<unsigned>(caplen));
        // The protocol is the last two bytes of this header. A length below the header's becomes
        // 0: an unsigned subtraction would wrap to a huge length and make the frame CAN FD.
        return read_cooked(be16(data + 14), data + SLL_HEADER, caplen - SLL_HEADER,
                           length > SLL_HEADER ? length - SLL_HEADER : 0, cooked_order, out, why,
                           why_size);
    case LINKTYPE_LINUX_SLL2: {
        if (caplen < SLL2_HEADER)
            return say(capture_result::bad, why, why_size,
                       "a record of %u bytes, shorter than its cooked header",
                       static_cast<unsigned>(caplen));
        const capture_result result =
            read_cooked(be16(data), data + SLL2_HEADER, caplen - SLL2_HEADER,
                        length > SLL2_HEADER ? length - SLL2_HEADER : 0, cooked_order, out, why,
                        why_size);
        // Set whatever the result, so that a skipped or bad packet names its interface too. The
        // index is big-endian even when the identifier word is not.
        out->has_ifindex = true;
        out->ifindex = be32(data + 4);
        return result;
    }
    default: {
        // libpcap knows the names of link types (EN10MB for Ethernet).
        const char *name = pcap_datalink_val_to_name(linktype);
        return say(capture_result::skipped, why, why_size, "link type %u%s%s%s",
                   static_cast<unsigned>(linktype), name ? " (" : "", name ? name : "",
                   name ? ")" : "");
    }
    }
}

// Takes the base name up to its first dot: "/tmp/my trip.v2.pcap" gives my_trip.
void capture_stem(char (&out)[MAX_NAME + 1], const char *path)
{
    if (std::strcmp(path, "-") == 0) {
        std::memcpy(out, "stdin", sizeof "stdin");
        return;
    }
    const char *slash = std::strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    std::size_t n = 0;
    for (; base[n] != '\0' && base[n] != '.' && n < MAX_NAME; ++n) {
        const char c = base[n];
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        out[n] = kept ? c : '_';
    }
    // Nothing is left of a name such as ".pcap" or of a path that ends in a slash, and an
    // interface name needs a stem.
    if (n == 0) {
        std::memcpy(out, "capture", sizeof "capture");
        return;
    }
    out[n] = '\0';
}

std::size_t capture_interface_name(char (&out)[MAX_NAME + 1], const char *stem, const char *given,
                                   std::size_t given_length, std::uint64_t number)
{
    // given need not end in a null, so it is copied by its length and ended here.
    if (given && usable_name(given, given_length)) {
        std::memcpy(out, given, given_length);
        out[given_length] = '\0';
        return given_length;
    }
    // Room for the dot, the 20 digits of the largest number and the null.
    char suffix[24];
    const int suffix_length = std::snprintf(suffix, sizeof suffix, ".%" PRIu64, number);
    // The stem is cut and not the number, which keeps the interfaces of one file apart:
    // longcapturename with .12 keeps 12 characters and gives longcapturen.12.
    std::size_t keep = std::strlen(stem);
    if (keep + static_cast<std::size_t>(suffix_length) > MAX_NAME)
        keep = MAX_NAME > static_cast<std::size_t>(suffix_length)
                   ? MAX_NAME - static_cast<std::size_t>(suffix_length)
                   : 0;
    // A number too long for any stem (beyond 14 digits) is cut too.
    const int length = std::snprintf(out, sizeof out, "%.*s%s", static_cast<int>(keep), stem, suffix);
    // snprintf returns the length it wanted, not what it wrote: a number of 15 digits wants 16
    // with its dot, and 15 are in out.
    return static_cast<std::size_t>(length) < sizeof out ? static_cast<std::size_t>(length)
                                                         : MAX_NAME;
}

} // namespace busmeter

// The long listing written the straightforward way, with formatted output:
// one snprintf for the identifier, one for the length, one per data byte and
// one for the blanks before the tail. The fuzzer checks the library against
// it and the benchmark measures the library against it.
#pragma once

#include <linux/can.h>

#include <algorithm>
#include <cstdio>

#include "echoprobe/lib.h"

// Same arguments and line as sprint_long_canframe, but a whole canfd_frame
// and a buffer of 700 bytes. Only the line itself is specified: the bytes
// after its zero are not.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): the obvious way, as a reference is
inline void model_long_canframe(char *buf, const struct canfd_frame *cf, int view, int maxdlen)
{
    constexpr std::size_t size = 700;
    const canid_t id = cf->can_id;
    const int n = std::min(int{cf->len}, std::clamp(maxdlen, 0, CANFD_MAX_DLEN));
    const bool bits = view & LISTING_BITS;
    const bool reversed = view & LISTING_REVERSED;

    const auto left = [](int used) { return size - static_cast<std::size_t>(used); };
    int pos;
    if (id & CAN_ERR_FLAG)
        pos = std::snprintf(buf, size, "%08X", id & (CAN_ERR_MASK | CAN_ERR_FLAG));
    else if (id & CAN_EFF_FLAG)
        pos = std::snprintf(buf, size, "%08X", id & CAN_EFF_MASK);
    else if (view & LISTING_ALIGN_STD_ID)
        pos = std::snprintf(buf, size, "     %03X", id & CAN_SFF_MASK);
    else
        pos = std::snprintf(buf, size, "%03X", id & CAN_SFF_MASK);

    if (maxdlen == CAN_MAX_DLEN) {
        pos += std::snprintf(buf + pos, left(pos), "   [%d] ", n);
        if (id & CAN_RTR_FLAG) {
            std::snprintf(buf + pos, left(pos), " remote request"); // NOLINT(cert-err33-c): the end
            return;
        }
    } else {
        pos += std::snprintf(buf + pos, left(pos), "  [%02d] ", n);
    }

    for (int i = 0; i < n; ++i) {
        const unsigned byte = cf->data[reversed ? n - 1 - i : i];
        const char sep = reversed && i > 0 ? '`' : ' ';
        if (bits) {
            char digits[9] = {};
            for (int b = 0; b < 8; ++b)
                digits[b] = (byte >> (7 - b)) & 1 ? '1' : '0';
            pos += std::snprintf(buf + pos, left(pos), "%c%s", sep, digits);
        } else {
            pos += std::snprintf(buf + pos, left(pos), "%c%02X", sep, byte);
        }
    }

    if (n <= CAN_MAX_DLEN) {
        const int rest = (CAN_MAX_DLEN - n) * (bits ? 9 : 3);
        if (id & CAN_ERR_FLAG) {
            pos += std::snprintf(buf + pos, left(pos), "%*s", rest + 13, "ERRORFRAME");
        } else if (view & LISTING_CHARS) {
            const char *quote = reversed ? "`" : "'";
            pos += std::snprintf(buf + pos, left(pos), "%*s", rest + 4, quote);
            for (int i = 0; i < n; ++i) {
                const unsigned char byte = cf->data[reversed ? n - 1 - i : i];
                buf[pos++] = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
            }
            buf[pos++] = quote[0];
        }
    }
    buf[pos] = '\0';
}

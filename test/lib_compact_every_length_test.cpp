// sprint_canframe at every data length, in both forms, with and without the
// separator, against the text assembled here a byte at a time: the printer
// stores the digits of several bytes at once, and its block edges must not
// show in the text or past its end.

#include "echoprobe/lib.h"
#include "frame_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

namespace {

std::string assembled(const struct canfd_frame &cf, int sep, int maxdlen)
{
    const int n = cf.len < maxdlen ? cf.len : maxdlen;
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setfill('0');
    if (cf.can_id & CAN_EFF_FLAG)
        text << std::setw(8) << (cf.can_id & CAN_EFF_MASK) << '#';
    else
        text << std::setw(3) << (cf.can_id & CAN_SFF_MASK) << '#';
    if (maxdlen == CANFD_MAX_DLEN)
        text << '#' << (cf.flags & 0xF) << (sep && n > 0 ? "." : "");
    for (int i = 0; i < n; ++i)
        text << (sep && i > 0 ? "." : "") << std::setw(2) << static_cast<unsigned>(cf.data[i]);
    return text.str();
}

TEST(CompactPrintEveryLength, MatchesTheTextAssembledByteByByte)
{
    for (canid_t id : {0x123u, 0x9FFFFFFFu})
        for (int maxdlen : {CAN_MAX_DLEN, CANFD_MAX_DLEN})
            for (int len = 0; len <= maxdlen; ++len)
                for (int sep : {0, 1}) {
                    struct canfd_frame cf = counting_frame(id, len, 0x9A);
                    cf.flags = 0x0C;
                    std::array<char, 280> buf;
                    buf.fill('\x5A');
                    sprint_canframe(buf.data(), &cf, sep, maxdlen);
                    const std::string want = assembled(cf, sep, maxdlen);
                    SCOPED_TRACE(want);
                    ASSERT_EQ(std::string(buf.data()), want);
                    for (std::size_t i = want.size() + 1; i < buf.size(); ++i)
                        ASSERT_EQ(buf[i], '\x5A') << "stray store at " << i;
                }
}

} // namespace

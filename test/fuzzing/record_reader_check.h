// What every reader of a log format owes on any bytes, as a log from outside
// may hold: records whose fields lie in their ranges, a name of 1 to 15
// printable bytes, a fault at a position the log has room for, an end
// or a stop after a bounded number of calls, and nothing after it.
#pragma once

#include "record_reader.h"

#include <linux/can.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

inline bool valid_fd_length(unsigned len)
{
    return len <= 8 || len == 12 || len == 16 || len == 20 || len == 24 || len == 32 ||
           len == 48 || len == 64;
}

inline void check_record(const busmeter::log_record &r)
{
    if (r.name_length < 1 || r.name_length > busmeter::MAX_NAME)
        std::abort();
    for (std::size_t i = 0; i < r.name_length; ++i)
        if (static_cast<unsigned char>(r.name[i]) <= ' ' ||
            static_cast<unsigned char>(r.name[i]) >= 0x7F)
            std::abort();
    if (r.mtu == CAN_MTU) {
        if (r.frame.len > CAN_MAX_DLEN || r.frame.flags != 0)
            std::abort();
    } else if (r.mtu == CANFD_MTU) {
        if (!valid_fd_length(r.frame.len) || (r.frame.flags & ~(CANFD_BRS | CANFD_ESI)) ||
            (r.frame.can_id & (CAN_RTR_FLAG | CAN_ERR_FLAG)))
            std::abort();
    } else {
        std::abort();
    }
    if (!(r.frame.can_id & CAN_EFF_FLAG) && !(r.frame.can_id & CAN_ERR_FLAG) &&
        (r.frame.can_id & CAN_EFF_MASK) > CAN_SFF_MASK)
        std::abort();
}

// Calls next until the end or a stop; size bounds how many records a log
// of size bytes can give (every record takes at least one byte).
template <typename Reader, typename Next>
void check_reader(Reader *reader, Next next, std::size_t size,
                  const busmeter::source_fault &fault)
{
    using namespace busmeter;
    std::uint64_t calls = 0;
    for (;;) {
        log_record record{};
        const source_step step = next(reader, &record);
        if (++calls > size + 16)
            std::abort();
        if (step == source_step::frame) {
            check_record(record);
            continue;
        }
        if (step == source_step::bad || step == source_step::stopped) {
            if (std::memchr(fault.reason, '\0', sizeof fault.reason) == nullptr ||
                fault.reason[0] == '\0' || fault.position > size + 1)
                std::abort();
            if (step == source_step::bad)
                continue;
        }
        break;
    }
    log_record after{};
    if (next(reader, &after) != source_step::end)
        std::abort();
}

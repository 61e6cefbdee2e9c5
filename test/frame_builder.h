// Frames for tests, written as {identifier word, length, {data...}, flags}.
#pragma once

#include "echoprobe/lib.h"
#include "support/case_name.h"

#include <initializer_list>
#include <ostream>

struct Frame {
    canid_t id = 0;
    int len = 0;
    std::initializer_list<int> data = {};
    int flags = 0;
};

inline struct canfd_frame make_frame(const Frame &f)
{
    struct canfd_frame cf = {};
    cf.can_id = f.id;
    cf.len = static_cast<__u8>(f.len);
    cf.flags = static_cast<__u8>(f.flags);
    int i = 0;
    for (int byte : f.data)
        cf.data[i++] = static_cast<__u8>(byte);
    return cf;
}

// A frame whose 64 data bytes count up from `first`, whatever its length says.
inline struct canfd_frame counting_frame(canid_t id, int len, int first = 0xC0)
{
    struct canfd_frame cf = {};
    cf.can_id = id;
    cf.len = static_cast<__u8>(len);
    for (int i = 0; i < CANFD_MAX_DLEN; ++i)
        cf.data[i] = static_cast<__u8>(first + i);
    return cf;
}

// As a table writes it, bytes in hex and flags only when set:
// {0x00000123, 2, {DE AD}, 5}.
inline std::ostream &operator<<(std::ostream &os, const Frame &f)
{
    os << '{' << hex_word{f.id} << ", " << f.len << ", {" << hex_bytes{f.data} << '}';
    if (f.flags != 0)
        os << ", " << f.flags;
    return os << '}';
}

// parse_canframe written the plain way, for the tests to hold the library
// against: the text measured first, then read a character at a time by its
// position, every rule in the order the header gives it, every test spelled
// out. It shares no code with the library, nor its tricks (no digit table, no
// reliance on the zero being no digit). The fuzzer and the every-shape test
// compare the two on the result and on all 72 bytes of the record, after a
// failure too: what a failing parse leaves is what was stored before the
// failing character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "echoprobe/lib.h"

// The value of a hexadecimal digit, or -1 for any other character.
inline int model_hex_value(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    return -1;
}

// Same arguments and result as parse_canframe.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): the obvious way, as a reference is
inline int model_parse_canframe(const char *cs, struct canfd_frame *cf)
{
    unsigned char record[CANFD_MTU] = {};
    const auto finish = [&](int result) {
        std::memcpy(cf, record, sizeof record);
        return result;
    };
    const auto put_id = [&](std::uint32_t id) { std::memcpy(record, &id, sizeof id); };

    const std::size_t n = std::strlen(cs);
    if (n < 4)
        return finish(0);

    // The identifier: 3 digits before a "#" at position 3, or 8 before one at 8.
    std::size_t id_digits;
    if (cs[3] == '#')
        id_digits = 3;
    else if (n >= 9 && cs[8] == '#')
        id_digits = 8;
    else
        return finish(0);
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < id_digits; ++i) {
        const int value = model_hex_value(cs[i]);
        if (value < 0)
            return finish(0);
        id = id * 16 + static_cast<std::uint32_t>(value);
    }
    if (id_digits == 8 && (id & CAN_ERR_FLAG) == 0)
        id |= CAN_EFF_FLAG;
    std::size_t pos = id_digits + 1;

    // A remote request: the marker, then perhaps a length digit 0 to 8.
    if (pos < n && (cs[pos] == 'R' || cs[pos] == 'r')) {
        put_id(id | CAN_RTR_FLAG);
        if (pos + 1 < n && cs[pos + 1] >= '0' && cs[pos + 1] <= '8')
            record[4] = static_cast<unsigned char>(cs[pos + 1] - '0');
        return finish(CAN_MTU);
    }
    put_id(id);

    // The form: "#" and a flags digit make a CAN FD frame.
    std::size_t limit = CAN_MAX_DLEN;
    int result = CAN_MTU;
    if (pos < n && cs[pos] == '#') {
        if (pos + 1 >= n)
            return finish(0);
        const int flags = model_hex_value(cs[pos + 1]);
        if (flags < 0)
            return finish(0);
        record[5] = static_cast<unsigned char>(flags);
        limit = CANFD_MAX_DLEN;
        result = CANFD_MTU;
        pos += 2;
    }

    // The data: one "." may stand before each byte; the text's end ends them.
    std::size_t count = 0;
    while (count < limit) {
        if (pos < n && cs[pos] == '.')
            ++pos;
        if (pos == n)
            break;
        const int high = model_hex_value(cs[pos]);
        if (high < 0)
            return finish(0);
        record[8 + count] = static_cast<unsigned char>(high * 16);
        if (pos + 1 == n)
            return finish(0);
        const int low = model_hex_value(cs[pos + 1]);
        if (low < 0)
            return finish(0);
        record[8 + count] = static_cast<unsigned char>(high * 16 + low);
        pos += 2;
        ++count;
    }
    record[4] = static_cast<unsigned char>(count);
    return finish(result);
}

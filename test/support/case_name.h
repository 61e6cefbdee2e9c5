// Short, stable names and one-line printouts for table-driven GoogleTest
// cases. A case type describes itself in a `what` field:
//
//   struct Case { const char *what; canid_t id; const char *sep; };
//
//   void PrintTo(const Case &c, std::ostream *os)
//   {
//       *os << literal{c.what} << ": id " << hex_word{c.id} << ", sep " << literal{c.sep};
//   }
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::ValuesIn(cases), CaseName());
//
// The test is then Cases/Suite.Test/its_description, and a failure or
// --gtest_list_tests shows the case as PrintTo writes it. Without PrintTo
// GoogleTest shows a byte dump of the case, pointer values included, which
// changes from run to run. Define PrintTo in the case type's namespace, where
// GoogleTest finds it.
#pragma once

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// A parameter name from a description: letters and digits kept, each run of
// anything else one "_", none at either end ("FD, 12 bytes" is FD_12_bytes).
// GoogleTest refuses an empty name and a name used twice in one suite, at
// test discovery, so two descriptions that differ only in punctuation fail
// the build rather than share a name.
inline std::string case_name(std::string_view what)
{
    std::string name;
    bool gap = false;
    for (const char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            gap = !name.empty();
            continue;
        }
        if (gap)
            name += '_';
        gap = false;
        name += c;
    }
    return name;
}

// The name generator for a table of cases with a `what` field; GoogleTest
// calls it with a testing::TestParamInfo<Case>. (Generic, so that this header
// needs no GoogleTest and frame_builder.h may use it in benchmarks.)
struct CaseName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo &info) const
    {
        return case_name(info.param.what);
    }
};

// Writes the low `digits` hex digits of a value, upper case.
inline void put_hex(std::ostream &os, std::uint32_t value, int digits)
{
    constexpr std::string_view hex_digits = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        os << hex_digits[(value >> shift) & 0xFU];
}

// A C string as a literal: quoted, with its control characters escaped;
// a null pointer as nullptr.
struct literal {
    const char *text;
};

inline std::ostream &operator<<(std::ostream &os, literal l)
{
    if (l.text == nullptr)
        return os << "nullptr";
    os << '"';
    for (const char c : std::string_view(l.text)) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n':
            os << "\\n";
            break;
        case '\t':
            os << "\\t";
            break;
        case '\r':
            os << "\\r";
            break;
        case '"':
        case '\\':
            os << '\\' << c;
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                os << "\\x";
                put_hex(os, byte, 2);
            } else {
                os << c;
            }
        }
    }
    return os << '"';
}

// A 32-bit word as eight hex digits, such as an identifier with its flags:
// 0x20000004.
struct hex_word {
    std::uint32_t word;
};

inline std::ostream &operator<<(std::ostream &os, hex_word id)
{
    os << "0x";
    put_hex(os, id.word, 8);
    return os;
}

// Bytes as two hex digits each, spaced: DE AD BE EF.
template <class Bytes>
struct hex_bytes {
    Bytes bytes;
};

template <class Bytes>
hex_bytes(Bytes) -> hex_bytes<Bytes>;

template <class Bytes>
std::ostream &operator<<(std::ostream &os, const hex_bytes<Bytes> &h)
{
    std::string_view gap;
    for (const auto byte : h.bytes) {
        os << gap;
        put_hex(os, static_cast<std::uint32_t>(byte), 2);
        gap = " ";
    }
    return os;
}

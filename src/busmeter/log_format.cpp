// busmeter: a log's format from its first bytes.

#include "log_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <strings.h>

namespace busmeter {

namespace {

// The shifts fix the byte order whatever the host's: D4 C3 B2 A1 gives 0xA1B2C3D4. Each byte is
// widened first, as a promoted int could overflow at << 24.
std::uint32_t word_le(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool starts_with_word(const char *text, std::size_t length, const char *word)
{
    const std::size_t n = std::strlen(word);
    // The length test comes first, so the comparison stays within the bytes given; text needs no
    // closing zero.
    return length >= n && strncasecmp(text, word, n) == 0;
}

// Vector's ASC header: its first line that is not blank.
bool is_asc_head(const unsigned char *head, std::size_t length)
{
    std::size_t i = 0;
    // A head of nothing but blanks leaves rest at 0, which no word matches.
    while (i < length && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
        ++i;
    const char *text = reinterpret_cast<const char *>(head + i);
    const std::size_t rest = length - i;
    static const char *const HEAD_WORDS[] = {
        "date ", "date\t", "base ", "base\t", "//", "begin triggerblock",
        "no internal events logged", "internal events logged",
    };
    return std::ranges::any_of(HEAD_WORDS, [text, rest](const char *word) {
        return starts_with_word(text, rest, word);
    });
}

} // namespace

log_format detect_log_format(const unsigned char *head, std::size_t length)
{
    // word_le and memcmp each read four bytes; a shorter head can still be ASC, as "//" needs only
    // two.
    if (length >= 4) {
        const std::uint32_t magic = word_le(head);
        // Both byte orders are listed, since word_le reads in one order only.
        if (magic == 0xA1B2C3D4u || magic == 0xD4C3B2A1u || magic == 0xA1B23C4Du ||
            magic == 0x4D3CB2A1u)
            return log_format::pcap;
        // These bytes read the same in either direction, so one value is enough.
        if (magic == 0x0A0D0D0Au)
            return log_format::pcapng;
        if (std::memcmp(head, "LOGG", 4) == 0)
            return log_format::blf;
    }
    if (is_asc_head(head, length))
        return log_format::asc;
    // An empty log ends here too.
    return log_format::compact;
}

const char *format_name(log_format format)
{
    switch (format) {
    case log_format::pcap:
        return "pcap";
    case log_format::pcapng:
        return "pcapng";
    case log_format::asc:
        return "ASC";
    case log_format::blf:
        return "BLF";
    case log_format::compact:
        // Leaves the switch for the return below, which also serves a value outside the enum.
        break;
    }
    return "compact";
}

} // namespace busmeter

// busmeter: Vector ASC logs, line by line.

#include "asc_reader.h"

#include <echoprobe/lib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace busmeter {

namespace {

// More fields than the longest frame line has (a CAN FD line of 64 data
// bytes has 82); those beyond are not looked at.
constexpr std::size_t MAX_TOKENS = 96;

// A piece of the current line, pointing into its bytes. It has no terminating zero, so it must be
// read by length, and it lasts no longer than the line does.
struct token {
    const char *text;
    std::size_t length;
};

// Entries from count on are left uninitialised, so an index has to be checked against count before
// at is read.
struct line_tokens {
    token at[MAX_TOKENS];
    std::size_t count;
};

void split(const char *line, std::size_t length, line_tokens *out)
{
    out->count = 0;
    std::size_t i = 0;
    while (i < length && out->count < MAX_TOKENS) {
        while (i < length && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == length)
            break;
        const std::size_t start = i;
        // Runs of spaces and tabs count as one separator, so no token is empty. "1  123" gives "1"
        // and "123".
        while (i < length && line[i] != ' ' && line[i] != '\t')
            ++i;
        out->at[out->count++] = token{line + start, i - start};
    }
}

// Compares the whole token without regard to case. The lengths are compared first, as strncasecmp
// alone would also accept a longer token that merely begins with word.
bool is(const token &t, const char *word)
{
    const std::size_t n = std::strlen(word);
    return t.length == n && strncasecmp(t.text, word, n) == 0;
}

int digit_value(char c, int base)
{
    // 16 stands for "not a digit". It is not below any base in use here (10 or 16), so the one
    // comparison at the end rejects both stray characters and digits too large for the base, such
    // as 'a' in base 10.
    int value = 16;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// A number of 1 to 10 digits in base, at most max.
bool parse_number(const char *text, std::size_t length, int base, std::uint64_t max,
                  std::uint64_t *out)
{
    // The limit of 10 digits keeps the sum far inside 64 bits, at most 2^40 - 1 in base 16. That
    // is why max can be checked once after the loop instead of at each digit.
    if (length == 0 || length > 10)
        return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int digit = digit_value(text[i], base);
        if (digit < 0)
            return false;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    if (value > max)
        return false;
    *out = value;
    return true;
}

bool parse_number(const token &t, int base, std::uint64_t max, std::uint64_t *out)
{
    return parse_number(t.text, t.length, base, max, out);
}

// Seconds with a fraction ("12.345678"), up to 10 digits before the point;
// digits beyond the ninth after it are below a nanosecond and dropped.
bool parse_seconds(const token &t, std::int64_t *ns)
{
    const char *dot = static_cast<const char *>(std::memchr(t.text, '.', t.length));
    // Without a point the whole token is the seconds. A token that starts with the point leaves
    // zero digits here, which parse_number refuses.
    const std::size_t whole_length = dot ? static_cast<std::size_t>(dot - t.text) : t.length;
    std::uint64_t whole = 0;
    if (!parse_number(t.text, whole_length, 10, 9999999999u, &whole))
        return false;
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1000000000u;
    if (dot) {
        const std::size_t digits = t.length - whole_length - 1;
        if (digits == 0 || digits > 18)
            return false;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = dot[1 + i];
            if (c < '0' || c > '9')
                return false;
            // scale is the worth of the current digit in nanoseconds. For "12.345678" the 3 adds
            // 300000000, the 4 adds 40000000 and so on to 345678000, giving 12345678000 ns in all.
            // Later digits are still checked to be digits.
            if (i < 9) {
                scale /= 10;
                fraction += static_cast<std::uint64_t>(c - '0') * scale;
            }
        }
    }
    std::int64_t value = 0;
    // Ten digits of seconds can exceed what 64 bits hold in nanoseconds: 9999999999 s would be
    // about 1e19, above the limit of about 9.22e18. *ns is written only on success.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(whole), NS_PER_S, &value) ||
        __builtin_add_overflow(value, static_cast<std::int64_t>(fraction), &value))
        return false;
    *ns = value;
    return true;
}

bool starts_with_digit(const token &t)
{
    return t.length > 0 && t.text[0] >= '0' && t.text[0] <= '9';
}

// Month names as Vector's tools write them in English and German (UTF-8 or
// Latin-1 for "Mär").
int month_of(const token &t)
{
    static const char *const NAMES[][3] = {
        {"jan", nullptr, nullptr}, {"feb", nullptr, nullptr},
        {"mar", "m\xC3\xA4r", "m\xE4r"}, {"apr", nullptr, nullptr},
        {"may", "mai", nullptr},   {"jun", nullptr, nullptr},
        {"jul", nullptr, nullptr}, {"aug", nullptr, nullptr},
        {"sep", nullptr, nullptr}, {"oct", "okt", nullptr},
        {"nov", nullptr, nullptr}, {"dec", "dez", nullptr},
    };
    // The result counts from 0 for January, as tm_mon expects, and -1 means no month. parse_date
    // also uses that -1 to tell a leading weekday from a month.
    for (int month = 0; month < 12; ++month)
        for (const char *name : NAMES[month])
            if (name && is(t, name))
                return month;
    return -1;
}

// A date as Vector's tools write it, the weekday first or not:
// "Mon Jan 04 02:14:39.123 am 2027", "Jan 04 14:14:39 2027". Local time.
bool parse_date(const line_tokens &tokens, std::size_t first, std::int64_t *out)
{
    std::size_t i = first;
    // Whatever word stands first is skipped if it is not a month, so weekdays need no list of
    // names in any language. The word after it must then be a month.
    if (i < tokens.count && month_of(tokens.at[i]) < 0)
        ++i; // the weekday
    if (i + 3 > tokens.count)
        return false;
    const int month = month_of(tokens.at[i]);
    std::uint64_t day = 0;
    if (month < 0 || !parse_number(tokens.at[i + 1], 10, 31, &day) || day == 0)
        return false;
    // hh:mm:ss with a fraction or not.
    const token &clock = tokens.at[i + 2];
    std::uint64_t hour = 0;
    std::uint64_t minute = 0;
    std::int64_t second_ns = 0;
    // The length is tested first, so that the fixed positions 2 and 5 and the two-digit fields can
    // be read. Seconds may run up to just under 61, which leaves room for a leap second.
    if (clock.length < 8 || clock.text[2] != ':' || clock.text[5] != ':' ||
        !parse_number(clock.text, 2, 10, 23, &hour) ||
        !parse_number(clock.text + 3, 2, 10, 59, &minute) ||
        !parse_seconds(token{clock.text + 6, clock.length - 6}, &second_ns) ||
        second_ns >= 61 * NS_PER_S)
        return false;
    i += 3;
    if (i < tokens.count && (is(tokens.at[i], "am") || is(tokens.at[i], "pm"))) {
        if (hour == 0 || hour > 12)
            return false;
        // The 12 counts as 0 before the half day is added: "12 am" is hour 0, "12 pm" is hour 12
        // and "02 pm" is hour 14.
        hour = hour % 12 + (is(tokens.at[i], "pm") ? 12 : 0);
        ++i;
    }
    std::uint64_t year = 0;
    if (i >= tokens.count || tokens.at[i].length != 4 ||
        !parse_number(tokens.at[i], 10, 9999, &year) || year < 1970)
        return false;
    std::tm when{};
    when.tm_year = static_cast<int>(year) - 1900;
    when.tm_mon = month;
    when.tm_mday = static_cast<int>(day);
    when.tm_hour = static_cast<int>(hour);
    when.tm_min = static_cast<int>(minute);
    when.tm_sec = static_cast<int>(second_ns / NS_PER_S);
    // A negative value lets mktime work out from the local time zone whether summer time applied
    // on that date.
    when.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&when);
    // mktime reports failure as -1, and times before 1970 are refused too. The upper bound stops a
    // full second short of the limit, so that adding the fraction below cannot overflow.
    if (seconds == static_cast<std::time_t>(-1) || seconds < 0 ||
        static_cast<std::uint64_t>(seconds) > static_cast<std::uint64_t>(INT64_MAX / NS_PER_S) - 1)
        return false;
    *out = static_cast<std::int64_t>(seconds) * NS_PER_S + second_ns % NS_PER_S;
    return true;
}

// Records why under the number of the line just read, which next_asc_line has already counted. The
// reader is not marked done, so the next call goes on with the following line.
source_step bad(asc_reader *r, const char *why)
{
    set_fault(&r->fault, r->lines, "%s", why);
    return source_step::bad;
}

// The kind of a line passed over: its word, without a colon and what
// follows it ("Statistic:" and "Status:chip" are "Statistic", "Status").
void count_event(asc_reader *r, const token &word)
{
    char kind[SKIP_KIND_TEXT];
    const char *colon = static_cast<const char *>(std::memchr(word.text, ':', word.length));
    std::size_t n = colon ? static_cast<std::size_t>(colon - word.text) : word.length;
    // A word that begins with a colon would leave an empty kind, so it is kept whole.
    if (n == 0)
        n = word.length;
    // sizeof "event " includes the terminating zero, so prefix, n characters and the final zero
    // together fill kind at most exactly. Longer words are cut, and words alike up to that point
    // then share one count.
    const std::size_t room = sizeof kind - sizeof "event ";
    if (n > room)
        n = room;
    std::memcpy(kind, "event ", sizeof "event " - 1);
    std::memcpy(kind + sizeof "event " - 1, word.text, n);
    kind[sizeof "event " - 1 + n] = '\0';
    count_skip(&r->skips, kind);
}

// "date <date>": the measurement's start, unless a trigger block dates it.
source_step date_line(asc_reader *r, const line_tokens &tokens)
{
    count_skip(&r->skips, "header");
    std::int64_t start = 0;
    if (!parse_date(tokens, 1, &start))
        return bad(r, "a date that cannot be read");
    r->start_ns = start;
    return source_step::end;
}

// "base hex|dec [timestamps absolute|relative]".
source_step base_line(asc_reader *r, const line_tokens &tokens)
{
    count_skip(&r->skips, "header");
    if (tokens.count < 2 || (!is(tokens.at[1], "hex") && !is(tokens.at[1], "dec")))
        return bad(r, "a base other than hex or dec");
    // The base applies to the identifiers, length codes and data bytes of the lines after this
    // one. Times, channels and the CAN FD data length are decimal whatever it is.
    r->base = is(tokens.at[1], "dec") ? 10 : 16;
    if (tokens.count >= 4 && is(tokens.at[2], "timestamps")) {
        if (!is(tokens.at[3], "absolute") && !is(tokens.at[3], "relative"))
            return bad(r, "timestamps neither absolute nor relative");
        r->relative = is(tokens.at[3], "relative");
    }
    return source_step::end;
}

// "Begin Triggerblock [<date>]": the block's start; without a date the
// block goes on from the start known.
source_step trigger_line(asc_reader *r, const line_tokens &tokens)
{
    count_skip(&r->skips, "trigger block");
    std::int64_t start = 0;
    // An "End Triggerblock" line reaches this method as well. It is counted but leaves the start
    // as it was.
    if (is(tokens.at[0], "begin") && tokens.count > 2) {
        if (!parse_date(tokens, 2, &start))
            return bad(r, "a date that cannot be read");
        r->start_ns = start;
    }
    return source_step::end;
}

// Handles lines whose first character is not a digit. Just a date or base line that cannot be read
// makes a bad line here; unknown words are counted and passed over.
source_step header_line(asc_reader *r, const line_tokens &tokens)
{
    const token &first = tokens.at[0];
    const bool second_is = tokens.count >= 2;
    if (first.length >= 2 && first.text[0] == '/' && first.text[1] == '/') {
        count_skip(&r->skips, "comment");
        return source_step::end;
    }
    if (is(first, "date"))
        return date_line(r, tokens);
    if (is(first, "base"))
        return base_line(r, tokens);
    if ((is(first, "begin") || is(first, "end")) && second_is && is(tokens.at[1], "triggerblock"))
        return trigger_line(r, tokens);
    if (is(first, "internal") || (is(first, "no") && second_is && is(tokens.at[1], "internal")))
        count_skip(&r->skips, "header");
    else
        count_skip(&r->skips, "line without a timestamp");
    return source_step::end;
}

// An identifier as ASC writes it: digits of the base, 'x' behind an
// extended one.
bool parse_identifier(const token &t, int base, canid_t *out)
{
    if (t.length == 0)
        return false;
    // In base 16, "18FEF100x" becomes 0x18FEF100 with CAN_EFF_FLAG set, while "123" becomes the
    // standard identifier 0x123. The suffix also picks the range: "800" without it is above the
    // 11-bit maximum and is refused.
    const bool extended = t.text[t.length - 1] == 'x' || t.text[t.length - 1] == 'X';
    std::uint64_t id = 0;
    if (!parse_number(t.text, t.length - (extended ? 1 : 0), base,
                      extended ? CAN_EFF_MASK : CAN_SFF_MASK, &id))
        return false;
    *out = static_cast<canid_t>(id) | (extended ? CAN_EFF_FLAG : 0);
    return true;
}

// Converts count tokens from first on. The caller makes sure that data has room for count bytes: 8
// for a classic frame, 64 for CAN FD. On failure, bytes before the faulty one have already been
// written.
bool parse_data(const line_tokens &tokens, std::size_t first, std::size_t count, int base,
                unsigned char *data)
{
    if (first + count > tokens.count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const token &t = tokens.at[first + i];
        std::uint64_t byte = 0;
        // A byte has at most two hex or three decimal digits, so a longer token such as "0AA" is
        // refused even though its value would fit.
        if (t.length > (base == 16 ? 2u : 3u) || !parse_number(t, base, 255, &byte))
            return false;
        data[i] = static_cast<unsigned char>(byte);
    }
    return true;
}

// The record's name points into the reader and is not a copy, so it changes once a frame of
// another channel is read. The text is formatted again only when the channel changes; a length of
// 0 marks that there is none yet.
void set_channel_name(asc_reader *r, std::uint64_t channel, log_record *out)
{
    if (r->name_length == 0 || channel != r->name_channel) {
        r->name_length = static_cast<std::size_t>(std::snprintf(
            r->name, sizeof r->name, "can%llu", static_cast<unsigned long long>(channel)));
        r->name_channel = channel;
    }
    out->name = r->name;
    out->name_length = r->name_length;
}

bool is_direction(const token &t)
{
    return is(t, "rx") || is(t, "tx");
}

// Classic frames carry at most 8 bytes, though the length code may go up to 15. Codes 9 to 15 all
// mean 8 bytes.
unsigned classic_length(std::uint64_t dlc)
{
    return dlc > CAN_MAX_DLEN ? CAN_MAX_DLEN : static_cast<unsigned>(dlc);
}

void set_classic_dlc(canfd_frame *frame, std::uint64_t dlc)
{
    frame->len = static_cast<__u8>(classic_length(dlc));
    // struct can_frame has len8_dlc at the same offset as __res1 here, so the raw code survives in
    // a classic frame. Code 12 gives len 8 and 12 in this field; codes 0 to 8 need no entry, as
    // len says it all.
    if (dlc > CAN_MAX_DLEN)
        frame->__res1 = static_cast<__u8>(dlc); // len8_dlc
}

// "<ch> <id> Rx d <dlc> <bytes>..." or "<ch> <id> Rx r [<dlc>]", from the
// identifier on.
source_step classic_frame(asc_reader *r, const line_tokens &tokens, log_record *out)
{
    if (!parse_identifier(tokens.at[2], r->base, &out->frame.can_id))
        return bad(r, "an identifier that cannot be read");
    if (tokens.count < 5)
        return bad(r, "a frame without its kind (d or r)");
    out->mtu = CAN_MTU;
    std::uint64_t dlc = 0;
    // Tokens 0 to 3 are time, channel, identifier and direction, so the kind is at 4, the length
    // code at 5 and data from 6 on. A request without a numeric token at 5 gets length 0.
    if (is(tokens.at[4], "r")) {
        // The length code of a request stands behind it since version 8.5.
        if (tokens.count > 5 && starts_with_digit(tokens.at[5]) &&
            !parse_number(tokens.at[5], r->base, CAN_MAX_RAW_DLC, &dlc))
            return bad(r, "a length code that cannot be read");
        out->frame.can_id |= CAN_RTR_FLAG;
        set_classic_dlc(&out->frame, dlc);
        return source_step::frame;
    }
    if (!is(tokens.at[4], "d"))
        return bad(r, "a frame of a kind other than d or r");
    if (tokens.count < 6 || !parse_number(tokens.at[5], r->base, CAN_MAX_RAW_DLC, &dlc))
        return bad(r, "a length code that cannot be read");
    set_classic_dlc(&out->frame, dlc);
    // Reads len tokens and not the code's number, so code 12 takes 8 bytes. Tokens behind the data
    // are ignored.
    if (!parse_data(tokens, 6, out->frame.len, r->base, out->frame.data))
        return bad(r, "fewer data bytes than the length code says, or one that cannot be read");
    return source_step::frame;
}

bool is_bit(const token &t)
{
    return is(t, "0") || is(t, "1");
}

// "CANFD <ch> <dir> <id> [<name>] <brs> <esi> <dlc> <length> <bytes>...
// <duration> <bits> <flags> ...", from the channel on.
source_step fd_frame(asc_reader *r, const line_tokens &tokens, log_record *out)
{
    constexpr std::uint64_t EDL = 0x1000;
    constexpr std::uint64_t RTR = 0x0010;
    if (!parse_identifier(tokens.at[4], r->base, &out->frame.can_id))
        return bad(r, "an identifier that cannot be read");
    std::size_t i = 5;
    // BRS and ESI are both single bits, so if the next two tokens are not both 0 or 1, the first
    // is taken for a name and the fields start one further on. The checks below then fail if that
    // was wrong.
    if (i + 1 < tokens.count && !(is_bit(tokens.at[i]) && is_bit(tokens.at[i + 1])))
        ++i; // a symbolic name
    std::uint64_t dlc = 0;
    std::uint64_t length = 0;
    // The count is tested first, as the four fields are read by index. The length code follows the
    // line's base but the length is decimal: a 64-byte frame in base 16 has "f 64".
    if (i + 4 > tokens.count || !is_bit(tokens.at[i]) || !is_bit(tokens.at[i + 1]) ||
        !parse_number(tokens.at[i + 2], r->base, CAN_MAX_RAW_DLC, &dlc) ||
        !parse_number(tokens.at[i + 3], 10, CANFD_MAX_DLEN, &length))
        return bad(r, "a CAN FD frame whose BRS, ESI, length code or length cannot be read");
    const bool brs = is(tokens.at[i], "1");
    const bool esi = is(tokens.at[i + 1], "1");
    const std::size_t data_at = i + 4;
    // The flags field, when the line has it, tells a classic frame (no EDL).
    std::uint64_t flags = EDL;
    const auto data_length = static_cast<std::size_t>(length); // at most 64
    // Skips the duration and bits fields. Without a name the data starts at token 9, so with 12
    // data bytes the flags stand at token 23.
    const std::size_t flags_at = data_at + data_length + 2;
    if (flags_at < tokens.count && !parse_number(tokens.at[flags_at], 16, 0xFFFFFFFFu, &flags))
        return bad(r, "a CAN FD line's flags that cannot be read");
    if (!(flags & EDL)) {
        out->mtu = CAN_MTU;
        // A remote frame carries no data, so it returns before the length is compared or bytes are
        // read. Its length code is still kept.
        if (flags & RTR) {
            out->frame.can_id |= CAN_RTR_FLAG;
            set_classic_dlc(&out->frame, dlc);
            return source_step::frame;
        }
        // This check also guards the copy below: a classic length code gives at most 8, so
        // parse_data cannot write more than a classic frame holds.
        if (length != classic_length(dlc))
            return bad(r, "a data length that is not the length code's");
        set_classic_dlc(&out->frame, dlc);
    } else {
        // CAN FD codes above 8 stand for steps and not byte counts: 9 means 12 bytes and 15 means
        // 64. A line whose two fields disagree is refused.
        if (length != static_cast<std::uint64_t>(can_dlc2len(static_cast<unsigned char>(dlc))))
            return bad(r, "a data length that is not the length code's");
        out->mtu = CANFD_MTU;
        clear_fd_data(&out->frame);
        out->frame.len = static_cast<__u8>(length);
        out->frame.flags = static_cast<__u8>((brs ? CANFD_BRS : 0) | (esi ? CANFD_ESI : 0));
    }
    if (!parse_data(tokens, data_at, data_length, r->base, out->frame.data))
        return bad(r, "fewer data bytes than the length says, or one that cannot be read");
    return source_step::frame;
}

// Sets the identifier to the bare error flag, with no error class, since nothing about the cause
// is taken from the line.
void error_frame(log_record *out)
{
    out->mtu = CAN_MTU;
    out->frame.can_id = CAN_ERR_FLAG;
    out->frame.len = CAN_ERR_DLC;
}

// A timestamped line's rest from its channel on: a frame of the channel, an
// event passed over, or a bad line.
source_step channel_line(asc_reader *r, const line_tokens &tokens, bool fd, std::uint64_t channel,
                         log_record *out)
{
    const std::size_t after = fd ? 3 : 2;
    // Must come before the direction check, since an error frame is accepted here without Rx or Tx
    // and would otherwise be counted as an event.
    if (!fd && after < tokens.count && is(tokens.at[after], "errorframe")) {
        error_frame(out);
        set_channel_name(r, channel, out);
        return source_step::frame;
    }
    // The direction stands after the identifier, or, in CAN FD lines, before it.
    const std::size_t direction_at = fd ? after : after + 1;
    // Classic lines without a direction are events that name a channel, such as "1 Statistic:
    // ...", and are passed over. A CANFD line has no such reading and is bad, except for a
    // transmit request.
    if (direction_at >= tokens.count || !is_direction(tokens.at[direction_at])) {
        if (direction_at < tokens.count && is(tokens.at[direction_at], "txrq")) {
            count_skip(&r->skips, "transmit request");
            return source_step::end;
        }
        if (fd)
            return bad(r, "a CAN FD line without Rx or Tx");
        // With nothing behind the channel, the channel number itself serves as the event's word.
        count_event(r, tokens.at[after < tokens.count ? after : 1]);
        return source_step::end;
    }
    source_step step = source_step::frame;
    if (!fd)
        step = classic_frame(r, tokens, out);
    else if (direction_at + 1 >= tokens.count)
        return bad(r, "a CAN FD line without its identifier");
    else if (is(tokens.at[direction_at + 1], "errorframe"))
        error_frame(out);
    else
        step = fd_frame(r, tokens, out);
    if (step == source_step::frame)
        set_channel_name(r, channel, out);
    return step;
}

// A line that starts with a timestamp.
source_step timed_line(asc_reader *r, const line_tokens &tokens, log_record *out)
{
    std::int64_t t = 0;
    if (!parse_seconds(tokens.at[0], &t))
        return bad(r, "a timestamp that cannot be read");
    std::int64_t elapsed = t;
    // Relative timestamps count from the previous timed line, so they are summed: 0.1 followed by
    // 0.2 gives 0.3 s. Absolute ones replace the elapsed time.
    if (r->relative && __builtin_add_overflow(r->elapsed_ns, t, &elapsed))
        return bad(r, "a timestamp out of range");
    // Stored before the rest of the line is looked at, so events and bad lines still move the
    // clock on. Otherwise the relative times after them would come out too early.
    r->elapsed_ns = elapsed;
    if (tokens.count < 2) {
        count_skip(&r->skips, "event without text");
        return source_step::end;
    }
    if (__builtin_add_overflow(r->start_ns, elapsed, &out->time_ns))
        return bad(r, "a timestamp out of range");
    clear_frame(&out->frame);

    const bool fd = is(tokens.at[1], "canfd");
    const std::size_t channel_at = fd ? 2 : 1;
    std::uint64_t channel = 0;
    // A second token that is no number means an event without a channel: "0.5 Start of
    // measurement" is counted as "event Start".
    if (channel_at >= tokens.count || !parse_number(tokens.at[channel_at], 10, 999999, &channel)) {
        if (fd)
            return bad(r, "a CAN FD line without its channel");
        count_event(r, tokens.at[1]);
        return source_step::end;
    }
    return channel_line(r, tokens, fd, channel, out);
}

// Tells the log's regular end from a read error, and a line that is too long from both, as
// next_asc_record treats them differently.
enum class line_read { line, too_long, end, failed };

// The next line, without its line end, from the stream's buffer.
line_read next_asc_line(asc_reader *r, const char **line, std::size_t *length)
{
    byte_stream *s = r->stream;
    // One byte more than the longest line is asked for, so that a line of exactly ASC_MAX_LINE
    // bytes is still found together with its newline.
    const std::size_t have = stream_fill(s, ASC_MAX_LINE + 1);
    const auto *p = reinterpret_cast<const char *>(stream_bytes(s));
    const std::size_t look = have < ASC_MAX_LINE + 1 ? have : ASC_MAX_LINE + 1;
    const auto *newline = static_cast<const char *>(std::memchr(p, '\n', look));
    if (newline) {
        *line = p;
        *length = static_cast<std::size_t>(newline - p);
        // The bytes are taken before the caller parses them, so *line has to be used up before the
        // stream is filled again.
        stream_take(s, *length + 1);
        ++r->lines;
        return line_read::line;
    }
    if (have > ASC_MAX_LINE) {
        ++r->lines;
        // Passed over up to its end.
        for (;;) {
            const std::size_t n = stream_available(s);
            const auto *q = reinterpret_cast<const char *>(stream_bytes(s));
            const auto *end = static_cast<const char *>(std::memchr(q, '\n', n));
            if (end) {
                stream_take(s, static_cast<std::size_t>(end - q) + 1);
                return line_read::too_long;
            }
            // Drops what is buffered and refills until the newline turns up, so that the next call
            // starts on a fresh line. The whole line counts once, however many fills it takes, and
            // one that ends with the log is still too long.
            stream_take(s, n);
            if (stream_fill(s, 1) == 0)
                return s->failed ? line_read::failed : line_read::too_long;
        }
    }
    // Checked before the leftover bytes are used, so that a line cut short by a read error is not
    // taken for the log's last line.
    if (s->failed)
        return line_read::failed;
    if (have == 0)
        return line_read::end;
    *line = p;
    *length = have;
    // The last line may lack its newline; what is left is then the line.
    stream_take(s, have);
    ++r->lines;
    return line_read::line;
}

bool has_control_bytes(const char *line, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        // The cast matters where char is signed: bytes from 0x80 on, such as those of "Mär", would
        // be negative and count as below a space.
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c < ' ' && c != '\t') || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace

// Zeroing sets absolute timestamps, a start of 0 and no channel name yet. Base 16 holds until a
// base line says otherwise. The stream is kept by pointer and has to outlive the reader's use.
void open_asc_reader(asc_reader *reader, byte_stream *stream)
{
    std::memset(reader, 0, sizeof *reader);
    reader->stream = stream;
    reader->base = 16;
    reader->fault.unit = "line";
}

// Reads on until a line gives a frame or a fault. The line handlers return end for "nothing to
// hand out, go on", while end from this method means the log is over.
source_step next_asc_record(asc_reader *r, log_record *out)
{
    while (!r->done) {
        const char *line = nullptr;
        std::size_t length = 0;
        const line_read got = next_asc_line(r, &line, &length);
        if (got == line_read::end) {
            r->done = true;
            return source_step::end;
        }
        if (got == line_read::failed) {
            r->done = true;
            // The line being read when the stream failed has not been counted, hence the 1 added.
            // As done is set, later calls return end and not the fault again.
            set_fault(&r->fault, r->lines + 1, "%s", r->stream->error);
            return source_step::stopped;
        }
        if (got == line_read::too_long)
            return bad(r, "a line longer than 4096 bytes");
        // Removes the carriage return of a CR LF line end before the control byte check, which
        // would refuse it.
        if (length > 0 && line[length - 1] == '\r')
            --length;
        if (has_control_bytes(line, length))
            return bad(r, "control bytes in the line");
        line_tokens tokens;
        split(line, length, &tokens);
        if (tokens.count == 0)
            continue; // blank
        const source_step step = starts_with_digit(tokens.at[0]) ? timed_line(r, tokens, out)
                                                                 : header_line(r, tokens);
        if (step != source_step::end)
            return step;
    }
    return source_step::end;
}

} // namespace busmeter

// busmeter: splitting a log into lines, and reading one line.

#include "log_line.h"

#include "echoprobe/lib.h"
#include "options.h"

#include <cstdlib>
#include <cstring>

namespace busmeter {

namespace {

// The seconds of a timestamp: ten digits, up to what nanoseconds since the
// epoch hold in 64 bits (the year 2262).
constexpr int MAX_SECOND_DIGITS = 10;
constexpr std::uint64_t MAX_SECONDS = INT64_MAX / 1000000000 - 1;
constexpr int MAX_FRACTION_DIGITS = 9;

constexpr std::int64_t FRACTION_SCALE[MAX_FRACTION_DIGITS + 1] = {
    1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};

// Control bytes other than a tab, and DEL, are no text.
bool byte_is_binary(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

bool has_binary(const char *from, const char *end)
{
    for (; from < end; ++from)
        if (byte_is_binary(static_cast<unsigned char>(*from)))
            return true;
    return false;
}

// Up to max decimal digits at p, before end, into *value; returns how many
// there were, or max + 1 when there are more.
int read_digits(const char *p, const char *end, int max, std::uint64_t *value)
{
    std::uint64_t sum = 0;
    int count = 0;
    while (p < end && *p >= '0' && *p <= '9' && count <= max) {
        sum = sum * 10 + static_cast<unsigned>(*p++ - '0');
        ++count;
    }
    *value = sum;
    return count;
}

// "(seconds.fraction)" at p; the position after ")" or null.
const char *read_timestamp(const char *p, const char *end, std::int64_t *time_ns)
{
    ++p; // "("
    std::uint64_t seconds;
    const int second_digits = read_digits(p, end, MAX_SECOND_DIGITS, &seconds);
    p += second_digits;
    if (second_digits == 0 || second_digits > MAX_SECOND_DIGITS || seconds > MAX_SECONDS ||
        p == end || *p != '.')
        return nullptr;
    ++p;
    std::uint64_t fraction;
    const int fraction_digits = read_digits(p, end, MAX_FRACTION_DIGITS, &fraction);
    p += fraction_digits;
    if (fraction_digits == 0 || fraction_digits > MAX_FRACTION_DIGITS || p == end || *p != ')')
        return nullptr;
    *time_ns = static_cast<std::int64_t>(seconds) * 1000000000 +
               static_cast<std::int64_t>(fraction) * FRACTION_SCALE[fraction_digits];
    return p + 1;
}

// Every byte of the name printable and no space: 0x21 to 0x7E.
bool printable_name(const char *name, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] <= ' ' || static_cast<unsigned char>(name[i]) > 0x7E)
            return false;
    return true;
}

const char *find_byte(const char *p, const char *end, char c)
{
    return static_cast<const char *>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

line_fault read_fields(const char *line, std::size_t length, log_record *out, const char **text,
                       std::size_t *text_length)
{
    const char *const end = line + length;
    if (line[0] != '(')
        return line_fault::no_timestamp;
    const char *p = read_timestamp(line, end, &out->time_ns);
    if (!p || p == end || *p != ' ')
        return line_fault::bad_timestamp;

    // The name ends at the next space.
    const char *name = p + 1;
    const std::size_t rest = static_cast<std::size_t>(end - name);
    const std::size_t room = rest < MAX_NAME + 1 ? rest : MAX_NAME + 1;
    const char *space = find_byte(name, name + room, ' ');
    const char *name_end = space ? space : name + room;
    const auto name_length = static_cast<std::size_t>(name_end - name);
    if (name_length > MAX_NAME)
        return line_fault::long_name;
    if (!printable_name(name, name_length) || name_length == 0)
        return line_fault::bad_interface;
    if (!space)
        return line_fault::bad_frame; // none at all
    out->name = name;
    out->name_length = name_length;

    // The frame ends at the next space, or with the line.
    const char *frame = space + 1;
    const char *frame_end = find_byte(frame, end, ' ');
    if (!frame_end)
        frame_end = end;
    // The text after the frame; the frame's own text is looked at when it
    // is parsed.
    if (frame_end != end && has_binary(frame_end, end))
        return line_fault::binary;
    *text = frame;
    *text_length = static_cast<std::size_t>(frame_end - frame);
    return line_fault::none;
}

} // namespace

const char *fault_text(line_fault fault)
{
    switch (fault) {
    case line_fault::none:
        return "no fault";
    case line_fault::empty:
        return "empty line";
    case line_fault::too_long:
        return "line too long for a log line";
    case line_fault::binary:
        return "binary bytes";
    case line_fault::no_timestamp:
        return "no timestamp";
    case line_fault::bad_timestamp:
        return "bad timestamp";
    case line_fault::bad_interface:
        return "no interface name";
    case line_fault::long_name:
        return "interface name of 16 bytes or more";
    case line_fault::bad_frame:
        return "bad frame";
    }
    return "?";
}

line_fault parse_log_line(const char *line, std::size_t length, log_record *out)
{
    if (length > 0 && line[length - 1] == '\r')
        --length;
    if (length == 0)
        return line_fault::empty;
    if (length > MAX_LINE)
        return line_fault::too_long;
    const char *text = nullptr;
    std::size_t text_length = 0;
    line_fault fault = read_fields(line, length, out, &text, &text_length);
    if (fault == line_fault::none) {
        out->mtu = parse_canframe_len(text, text_length, &out->frame);
        // Binary bytes are the fault of a text wherever they stand, also
        // behind what the parser read of it; a text it did not take is
        // looked at with the rest of the line below.
        if (out->mtu)
            return has_binary(text, text + text_length) ? line_fault::binary : line_fault::none;
        fault = line_fault::bad_frame;
    }
    return has_binary(line, line + length) ? line_fault::binary : fault;
}

bool start_lines(line_reader *reader, input_file *in, std::size_t capacity)
{
    reader->in = in;
    reader->capacity = capacity;
    // Zeros behind the bytes, which the fast path reads as no line's.
    reader->buf = static_cast<char *>(std::calloc(capacity + READ_ROOM, 1));
    reader->next = reader->buf;
    reader->end = reader->buf;
    reader->input_end = false;
    reader->line_number = 0;
    reader->seconds = seconds_memo{};
    return reader->buf != nullptr;
}

void stop_lines(line_reader *reader)
{
    std::free(reader->buf);
    reader->buf = nullptr;
    reader->next = nullptr;
    reader->end = nullptr;
    reader->input_end = true;
}

bool more_bytes(line_reader *reader)
{
    const auto kept = static_cast<std::size_t>(reader->end - reader->next);
    std::memmove(reader->buf, reader->next, kept);
    reader->next = reader->buf;
    reader->end = reader->buf + kept;
    const long got = read_input(reader->in, reader->buf + kept, reader->capacity - kept);
    if (got < 0)
        return false;
    if (got == 0)
        reader->input_end = true;
    reader->end += got;
    // What an earlier read left behind the bytes is not read as theirs.
    std::memset(reader->end, 0, READ_ROOM);
    return true;
}

next_line read_line(line_reader *reader, char **line, std::size_t *length)
{
    bool passing_long = false;
    for (;;) {
        char *const start = reader->next;
        const auto left = static_cast<std::size_t>(reader->end - start);
        auto *newline = static_cast<char *>(std::memchr(start, '\n', left));
        if (newline) {
            reader->next = newline + 1;
            if (passing_long)
                return next_line::too_long;
            ++reader->line_number;
            *line = start;
            *length = static_cast<std::size_t>(newline - start);
            return next_line::line;
        }
        if (reader->input_end) {
            reader->next = reader->end;
            if (passing_long)
                return next_line::too_long;
            if (left == 0)
                return next_line::end;
            // The last line has no line end.
            ++reader->line_number;
            *line = start;
            *length = left;
            return next_line::line;
        }
        if (left > MAX_LINE) {
            // Nothing of it is kept: only its end is looked for.
            if (!passing_long)
                ++reader->line_number;
            passing_long = true;
            reader->next = reader->end;
        }
        if (!more_bytes(reader))
            return next_line::failed;
    }
}

} // namespace busmeter

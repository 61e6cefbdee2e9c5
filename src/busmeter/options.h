// busmeter: what the command line asks for.
#ifndef ECHOPROBE_BUSMETER_OPTIONS_H
#define ECHOPROBE_BUSMETER_OPTIONS_H

#include <cstddef>
#include <cstdint>

namespace busmeter {

// Names of CAN interfaces are at most 15 bytes, as the kernel's IFNAMSIZ has
// room for with its zero.
constexpr std::size_t MAX_NAME = 15;
// Interfaces one run tells apart; rates given per interface count too.
constexpr std::size_t MAX_INTERFACES = 32;
constexpr std::size_t MAX_FILES = 256;

constexpr std::int64_t NS_PER_S = 1000000000;

// The bit rates taken: CAN's slowest standard rate up to far beyond any bus.
constexpr std::uint64_t MIN_BPS = 10000;
constexpr std::uint64_t MAX_BPS = 1000000000000;

// The shortest interval: a millisecond, about the shortest cycle time of a
// CAN message and some twenty frames of a full 1 Mbit/s bus. Shorter ones
// show little but single frames, and a row for each.
constexpr std::int64_t MIN_INTERVAL_NS = 1000000;

enum class output_form { plain, csv, json };

// A bit rate given on the command line: for one interface, or (name empty)
// for every interface that has none of its own.
struct rate_option {
    char name[MAX_NAME + 1];
    std::uint64_t bps;
};

struct options {
    rate_option nominal[MAX_INTERFACES + 1]; // -b
    std::size_t nominal_count;
    rate_option data[MAX_INTERFACES + 1]; // -d
    std::size_t data_count;
    std::int64_t interval_ns;   // -i, default 1 s
    std::int64_t duration_ns;   // -w, live mode; 0: until a signal
    output_form form;
    const char *svg_path;       // --svg, or null
    const char *live_interface; // -l, or null: read logs
    const char *files[MAX_FILES]; // none: standard input
    std::size_t file_count;
    bool reference; // --reference: every line read the plain way, no fast path
    unsigned xz_threads; // -j: threads of the xz decoder (0: one for each core)
};

// The most threads -j takes.
constexpr unsigned MAX_THREADS = 256;

enum class parse_result { run, exit_ok, usage_error };

// Reads argv into *out. Messages for the user (help, version, what is wrong)
// go to the streams given; the caller exits with 0 or 2 when told.
parse_result parse_command_line(int argc, char **argv, options *out, const char *version);

// The rate for an interface: its own, else the one for all, else 0.
std::uint64_t rate_for(const rate_option *rates, std::size_t count, const char *name);

// Seconds written as decimal digits with an optional fraction of up to 9
// digits ("1", "0.25", ".5"), to nanoseconds. False for anything else, for 0
// and for more than about 292 years.
bool parse_seconds(const char *text, std::int64_t *ns);

// A bit rate: decimal digits with an optional "k" or "M" (1000, 1000000);
// false for other text, or a rate outside MIN_BPS to MAX_BPS.
bool parse_bps(const char *text, std::uint64_t *bps);

} // namespace busmeter

#endif

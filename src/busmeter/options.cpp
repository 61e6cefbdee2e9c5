// busmeter's command line, read with getopt_long.

#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace busmeter {

namespace {

// Turns the command line into an options struct, or into a message and the status to leave with.
// Defaults are set first, each option is then applied as getopt_long returns it, the remaining
// arguments become the files, and last come the tests that need several options together. Each
// step answers with a parse_result: run means go on, and anything else is handed up at once, its
// text already printed. Bit rates are kept in lists where an empty name stands for every
// interface, which is how rate_for looks them up. File names and the live interface are kept as
// pointers into argv, which must outlive the options.
const char USAGE[] =
    "usage: busmeter -b [IFACE=]BPS [-d [IFACE=]BPS] [-i SECONDS] [--csv|--json] [--svg FILE]\n"
    "                [-j THREADS] [--reference] [FILE...]\n"
    "       busmeter -l IFACE [-b BPS] [-d BPS] [-w SECONDS] [-i SECONDS] [--csv|--json]\n"
    "                [--svg FILE]\n";

// The limits are written out as text here and in the messages below, so a change to MAX_FILES,
// MAX_THREADS, MAX_BPS or the like has to be carried into them by hand.
const char HELP[] =
    "Measures the exact load of CAN buses, per interface and interval, from logs of\n"
    "timestamped compact frames (\"(1700000000.123456) can0 123#DEADBEEF\"), pcap\n"
    "and pcapng captures, or Vector ASC and BLF logs (told by their content; plain,\n"
    "gzip or xz; standard input when no FILE is named, or for \"-\") or live from an\n"
    "interface. ASC and BLF channel N is canN; see busmeter(1) for captures.\n"
    "  -b, --bitrate [IFACE=]BPS       nominal bit rate, of IFACE or of every\n"
    "                                  interface (500000, 500k, 1M); repeatable\n"
    "  -d, --data-bitrate [IFACE=]BPS  data bit rate of CAN FD frames with BRS\n"
    "  -i, --interval SECONDS          length of an interval (default 1)\n"
    "  -l, --live IFACE                measure IFACE live (rates read from the\n"
    "                                  interface unless given)\n"
    "  -w, --wait SECONDS              live: stop after SECONDS (default: a signal)\n"
    "      --csv                       comma-separated records\n"
    "      --json                      one JSON object a line\n"
    "      --svg FILE                  also draw the load over time into FILE\n"
    "  -j, --threads N                 threads to decompress each xz log written in\n"
    "                                  blocks (xz -T): 1 (the default) to 256, 0 for\n"
    "                                  one for each core\n"
    "      --reference                 read every line the plain way, without the\n"
    "                                  fast path, other formats in one thread\n"
    "                                  (slower; the same output)\n"
    "  -h, --help                      show this help\n"
    "  -V, --version                   show the version\n"
    "Limits: bit rates of 10k to 1000000000000 bit/s, a data bit rate no lower\n"
    "than the nominal one; intervals of 0.001 s or more; up to 32 interfaces,\n"
    "named in 1 to 15 bytes; up to 256 files; lines of up to 1024 bytes.\n"
    "Exit status: 0 all read, 1 lines were skipped, 2 the run could not be made.\n";

// Numbered from 256, above the value of any option letter, so that apply_option can switch on
// letters and these codes alike.
enum long_only { OPT_CSV = 256, OPT_JSON, OPT_SVG, OPT_REFERENCE };

// A null flag makes getopt_long return the last column, so a long option with a letter runs the
// same case as its short form. Whether it takes an argument must agree with the short option
// string in parse_command_line. The zero entry ends the table.
const struct option LONG_OPTIONS[] = {
    {"bitrate", required_argument, nullptr, 'b'},
    {"data-bitrate", required_argument, nullptr, 'd'},
    {"interval", required_argument, nullptr, 'i'},
    {"live", required_argument, nullptr, 'l'},
    {"wait", required_argument, nullptr, 'w'},
    {"threads", required_argument, nullptr, 'j'},
    {"csv", no_argument, nullptr, OPT_CSV},
    {"json", no_argument, nullptr, OPT_JSON},
    {"svg", required_argument, nullptr, OPT_SVG},
    {"reference", no_argument, nullptr, OPT_REFERENCE},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Returns the status as well as printing, so that a caller can report and leave in one statement.
// A null arg drops the colon after what.
parse_result usage_error(const char *what, const char *arg)
{
    if (what)
        std::fprintf(stderr, "busmeter: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    std::fputs(USAGE, stderr);
    return parse_result::usage_error;
}

// Takes a length because in "can0=500k" the name ends at the equals sign, not at a zero byte.
bool valid_name(const char *name, std::size_t length)
{
    if (length == 0 || length > MAX_NAME)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] <= ' ' || name[i] == 0x7F || name[i] == '=')
            return false;
    return true;
}

const char RATE_LIMITS[] = "10k to 1000000000000 bit/s, k or M for thousands or millions";

// "[IFACE=]BPS" into the list; a second rate for the same name replaces the
// first, as a later option does. run, or the usage error said.
parse_result add_rate(rate_option *rates, std::size_t *count, const char *arg, char option)
{
    // "can0=500k" gives a name length of 4 and the number "500k"; a plain "500k" gives length 0,
    // the empty name that stands for every interface.
    const char *equals = std::strchr(arg, '=');
    const char *number = equals ? equals + 1 : arg;
    const std::size_t name_length = equals ? static_cast<std::size_t>(equals - arg) : 0;
    char what[64];
    // Tested only when there is an equals sign, so "=500k" is refused rather than taken as the
    // rate for every interface.
    if (equals && !valid_name(arg, name_length)) {
        (void)std::snprintf(what, sizeof what, "bad interface name for -%c (1 to 15 printable bytes)", option);
        return usage_error(what, arg);
    }
    std::uint64_t bps;
    if (!parse_bps(number, &bps)) {
        (void)std::snprintf(what, sizeof what, "bad bit rate for -%c", option);
        char detail[160];
        (void)std::snprintf(detail, sizeof detail, "%s (%s)", arg, RATE_LIMITS);
        return usage_error(what, detail);
    }
    std::size_t slot = 0;
    // The lengths are compared first because arg goes on after the name; it also keeps "can0" from
    // matching "can01". After "-b can0=500k -b can0=1M" one slot is left, holding 1000000.
    while (slot < *count &&
           !(std::strlen(rates[slot].name) == name_length &&
             std::memcmp(rates[slot].name, arg, name_length) == 0))
        ++slot;
    if (slot == *count) {
        // One slot more than there are interfaces, for the rate without a name. The test is made
        // for new names only, so a rate can still be replaced when the list is full.
        if (*count == MAX_INTERFACES + 1) {
            (void)std::snprintf(what, sizeof what, "too many rates for -%c", option);
            return usage_error(what, "at most 32 interfaces and one for all");
        }
        ++*count;
    }
    // valid_name has held the length to MAX_NAME, so name needs room for that and the zero byte.
    // With length 0 only the zero byte is written.
    std::memcpy(rates[slot].name, arg, name_length);
    rates[slot].name[name_length] = '\0';
    rates[slot].bps = bps;
    return parse_result::run;
}

// A time option's seconds of at least min_ns; run, or the usage error said.
parse_result take_seconds(const char *arg, const char *what, std::int64_t min_ns,
                          std::int64_t *ns)
{
    if (parse_seconds(arg, ns) && *ns >= min_ns)
        return parse_result::run;
    // The lower limit shown is picked by comparing min_ns with the interval's minimum; a caller
    // with a third minimum would need a text of its own here.
    char detail[160];
    (void)std::snprintf(detail, sizeof detail, "%s (%s to 9000000000 s)", arg,
                        min_ns == MIN_INTERVAL_NS ? "0.001" : "0.000000001");
    return usage_error(what, detail);
}

} // namespace

// Works in whole numbers, so no rounding enters: "1.25" gives 1 second and a fraction of 200000000
// + 50000000, together 1250000000 ns. Digits may be missing on one side of the point, as in ".5"
// or "5.", but not on both.
bool parse_seconds(const char *text, std::int64_t *ns)
{
    // 292 years of nanoseconds fit an int64_t; nothing here needs more than a year.
    constexpr std::int64_t MAX_SECONDS = 9000000000;
    std::int64_t seconds = 0;
    std::int64_t fraction = 0;
    int digits = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        seconds = seconds * 10 + (*p - '0');
        // Tested after each digit, so that a long run of digits is refused before it can overflow.
        // The largest value let through, 9000000000 s with its fraction, stays under the 9.22e18
        // that an int64_t holds.
        if (seconds > MAX_SECONDS)
            return false;
    }
    if (*p == '.') {
        ++p;
        std::int64_t scale = NS_PER_S;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            // The scale reaches 1 with the ninth digit, so a tenth is refused even when it is a
            // zero.
            if (scale == 1)
                return false; // finer than a nanosecond
            scale /= 10;
            fraction += (*p - '0') * scale;
        }
    }
    if (*p != '\0' || digits == 0)
        return false;
    *ns = seconds * NS_PER_S + fraction;
    // Zero is no valid time, which lets a duration of 0 mean that -w was not given. *ns has been
    // written by then, so only the result tells whether to use it.
    return *ns > 0;
}

// Takes whole numbers with at most one suffix: "500k" is 500000 and "1M" is 1000000, while "0.5M"
// and "1kM" stop at a character that is not the end and are refused. *bps is written only on
// success.
bool parse_bps(const char *text, std::uint64_t *bps)
{
    std::uint64_t value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Holding the digits to MAX_BPS here also bounds the multiplication below: 1000000000000
        // times 1000000 is 1e18, which fits in 64 bits. A product above the limit, such as that of
        // "2000000M", is then caught by the last test.
        if (value > MAX_BPS)
            return false;
    }
    if (p == text)
        return false;
    if (*p == 'k')
        value *= 1000, ++p;
    else if (*p == 'M')
        value *= 1000000, ++p;
    if (*p != '\0' || value < MIN_BPS || value > MAX_BPS)
        return false;
    *bps = value;
    return true;
}

// A rate with the interface's own name wins wherever it stands in the list, so the one for all is
// only remembered until the end. With "-b 500k -b can1=250k", can1 gets 250000 and can0 gets
// 500000. 0 means that no rate applies, which no stored rate can be, as parse_bps refuses anything
// below MIN_BPS.
std::uint64_t rate_for(const rate_option *rates, std::size_t count, const char *name)
{
    std::uint64_t for_all = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (rates[i].name[0] == '\0')
            for_all = rates[i].bps;
        else if (std::strcmp(rates[i].name, name) == 0)
            return rates[i].bps;
    }
    return for_all;
}

namespace {

// One option into *out; run to go on.
parse_result apply_option(int c, char **argv, options *out, bool *form_given,
                          const char *version)
{
    switch (c) {
    case 'b':
        return add_rate(out->nominal, &out->nominal_count, optarg, 'b');
    case 'd':
        return add_rate(out->data, &out->data_count, optarg, 'd');
    case 'i':
        return take_seconds(optarg, "bad interval for -i", MIN_INTERVAL_NS, &out->interval_ns);
    case 'w':
        return take_seconds(optarg, "bad time for -w", 1, &out->duration_ns);
    case 'j': {
        char *end = nullptr;
        const unsigned long threads = std::strtoul(optarg, &end, 10);
        // strtoul accepts a minus sign and wraps the number round, hence the test for one. A
        // number too large for it comes back as ULONG_MAX and fails the limit. 0 is let through,
        // for one thread per core.
        if (end == optarg || *end != '\0' || optarg[0] == '-' || threads > MAX_THREADS)
            return usage_error("bad thread count for -j (0 to 256)", optarg);
        out->xz_threads = static_cast<unsigned>(threads);
        return parse_result::run;
    }
    case 'l':
        if (!valid_name(optarg, std::strlen(optarg)))
            return usage_error("bad interface name for -l (1 to 15 printable bytes)", optarg);
        out->live_interface = optarg;
        return parse_result::run;
    case OPT_CSV:
    case OPT_JSON:
        // Any second form option is refused, the same one given twice included.
        if (*form_given)
            return usage_error("--csv and --json exclude each other", nullptr);
        *form_given = true;
        out->form = c == OPT_CSV ? output_form::csv : output_form::json;
        return parse_result::run;
    case OPT_SVG:
        out->svg_path = optarg;
        return parse_result::run;
    case OPT_REFERENCE:
        out->reference = true;
        return parse_result::run;
    // Help and version end the parsing at once: later options are not looked at and
    // check_combination does not run, so -h needs no bit rate beside it.
    case 'h':
        std::fputs(USAGE, stdout);
        std::fputs(HELP, stdout);
        return parse_result::exit_ok;
    case 'V':
        std::printf("busmeter %s\n", version);
        return parse_result::exit_ok;
    // Returned in place of a question mark because the option string starts with a colon. The
    // option without its argument was the last element scanned, so it stands just before optind.
    case ':':
        return usage_error("option needs an argument", argv[optind - 1]);
    default:
        return usage_error("unknown option", argv[optind - 1]);
    }
}

// A data bit rate below the nominal one that applies with it: CAN FD's data
// phase is never slower than its arbitration phase. Each named rate and the
// one for all, against the other kind's rate for the same name.
parse_result check_data_rates(const options &o)
{
    // An empty name makes rate_for return the rate for all. When either rate is 0 there is nothing
    // to compare, and the pair passes.
    const auto check = [&o](const char *name) {
        const std::uint64_t nominal = rate_for(o.nominal, o.nominal_count, name);
        const std::uint64_t data = rate_for(o.data, o.data_count, name);
        if (nominal == 0 || data == 0 || data >= nominal)
            return true;
        char detail[120];
        (void)std::snprintf(detail, sizeof detail,
                            "%" PRIu64 " bit/s for %s, below its nominal %" PRIu64 " bit/s",
                            data, name[0] ? name : "every interface", nominal);
        usage_error("-d below -b: a data bit rate is at least the nominal one", detail);
        return false;
    };
    if (!check(""))
        return parse_result::usage_error;
    // Both lists are walked because a conflict may show only under a name that one of them has.
    // "-b 500k -d can0=250k" is found through the data list, where can0 takes its nominal rate
    // from the one for all. The first conflict ends the check, so one message is printed.
    for (std::size_t i = 0; i < o.nominal_count; ++i)
        if (!check(o.nominal[i].name))
            return parse_result::usage_error;
    for (std::size_t i = 0; i < o.data_count; ++i)
        if (!check(o.data[i].name))
            return parse_result::usage_error;
    return parse_result::run;
}

// What the options ask for together.
parse_result check_combination(const options &o)
{
    if (check_data_rates(o) != parse_result::run)
        return parse_result::usage_error;
    if (o.live_interface) {
        if (o.file_count > 0)
            return usage_error("-l reads an interface, not files", nullptr);
    } else {
        if (o.duration_ns > 0)
            return usage_error("-w is for live mode (-l)", nullptr);
        // Only asks for some rate at all: the interfaces in a log are not known before it is read,
        // so "-b can0=500k" passes here whatever other names the log holds. Live mode is exempt,
        // as it can read the rates from the interface.
        if (o.nominal_count == 0)
            return usage_error("a log needs its bit rate: -b BPS or -b IFACE=BPS", nullptr);
        // A log read from a terminal would be waited for: nobody types one.
        if (o.file_count == 0 && isatty(STDIN_FILENO))
            return usage_error("no log named, and standard input is a terminal", nullptr);
    }
    return parse_result::run;
}

} // namespace

parse_result parse_command_line(int argc, char **argv, options *out, const char *version)
{
    *out = options{};
    out->interval_ns = NS_PER_S;
    out->xz_threads = 1;
    bool form_given = false;
    // optind and opterr are getopt's globals. The first is set so that scanning starts at the
    // first argument, the second so that getopt prints no messages of its own beside those of
    // usage_error.
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":b:d:i:j:l:w:hV", LONG_OPTIONS, nullptr)) != -1) {
        const parse_result result = apply_option(c, argv, out, &form_given, version);
        if (result != parse_result::run)
            return result;
    }
    // getopt_long moves arguments that are not options behind the options, so files named between
    // them are found here too, in the order given. That order counts later: of frames with equal
    // timestamps, the file named first goes first.
    for (int i = optind; i < argc; ++i) {
        if (out->file_count == MAX_FILES)
            return usage_error("too many files", "at most 256");
        out->files[out->file_count++] = argv[i];
    }
    return check_combination(*out);
}

} // namespace busmeter

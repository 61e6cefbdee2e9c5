// getopt_long over echoprobe's options, with the program's own messages; the
// numbers are checked by hand, since strtoull and strtod take forms (blanks,
// signs, base prefixes, exponents, inf, nan) that no user means.

#include "command_line.h"

#include <getopt.h>
#include <net/if.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef ECHOPROBE_VERSION
#error "ECHOPROBE_VERSION is the project's version, given by the build"
#endif

const char USAGE[] =
    "usage: echoprobe [-f|--fd] [-n|--count N] [-t|--timeout SECONDS] [-w|--duration SECONDS]\n"
    "                 [-e|--errors] [-s|--summary] [-q|--quiet] [-o|--other-traffic]\n"
    "                 [-p|--peer [IFACE=]PEER]... [-i|--interval SECONDS] [-W|--window N]\n"
    "                 [INTERFACE...]\n";

const char HELP[] =
    "Tests CAN interfaces (default can0) through the kernel's local loopback:\n"
    "sends pseudo-random frames and checks each echo; several interfaces at once.\n"
    "  -f, --fd                send CAN FD frames (the interface's MTU must be 72)\n"
    "  -n, --count N           end with status 0 after N verified echoes\n"
    "  -t, --timeout SECONDS   fail when an echo takes longer than SECONDS (e.g. 0.5);\n"
    "                          a run bounded by -n or -w has 1 s unless given\n"
    "  -w, --duration SECONDS  end with status 0 after SECONDS, if nothing failed\n"
    "  -e, --errors            show the interface's error frames; bus-off fails the run\n"
    "  -s, --summary           end with a summary: counts, rate, echo times, bus load,\n"
    "                          controller\n"
    "  -q, --quiet             no status lines, only the summary\n"
    "  -o, --other-traffic     pass over (and count) frames from other nodes on the bus\n"
    "  -p, --peer [IFACE=]PEER PEER, on the same bus, must receive each frame too: the\n"
    "                          frames of every interface, or of IFACE alone; repeatable\n"
    "  -i, --interval SECONDS  pause between a verified frame and the next (e.g. 0.001)\n"
    "  -W, --window N          keep up to N frames in flight on an interface (1 to 64)\n"
    "  -h, --help              show this help\n"
    "  -V, --version           show the version\n"
    "On a no-echo or mismatch report the controller's state follows (a CAN link's\n"
    "state, bit rate, modes and counters).\n"
    "Exit status: 0 a bounded run completed, 1 an interface failed the test,\n"
    "2 the test could not be run; ended by SIGINT, SIGTERM or SIGHUP, as the signal.\n";

namespace {

// Digits only, at least one, from 1 to the largest 64-bit number.
bool parse_count(const char *text, std::uint64_t *count)
{
    if (text == nullptr || *text == '\0' || std::strspn(text, "0123456789") != std::strlen(text))
        return false;
    errno = 0;
    const unsigned long long value = strtoull(text, nullptr, 10);
    if (errno == ERANGE || value == 0)
        return false;
    *count = value;
    return true;
}

// Decimal digits with at most one point ("2", "0.5", ".5"), above 0.
bool parse_seconds(const char *text, double *seconds)
{
    if (text == nullptr)
        return false;
    const std::size_t length = std::strlen(text);
    const std::size_t digits = std::strspn(text, "0123456789");
    const std::size_t fraction =
        text[digits] == '.' ? std::strspn(text + digits + 1, "0123456789") : 0;
    const std::size_t form = text[digits] == '.' ? digits + 1 + fraction : digits;
    if (form != length || digits + fraction == 0)
        return false;
    errno = 0;
    const double value = strtod(text, nullptr);
    if (errno == ERANGE || !std::isfinite(value) || value <= 0)
        return false;
    *seconds = value;
    return true;
}

// One line naming the problem, then the usage line; nothing has been opened.
int usage_error(const char *lead, const char *what, const char *tail)
{
    fprintf(stderr, "echoprobe: %s '%s'%s\n%s", lead, what, tail, USAGE);
    return STATUS_NOT_RUN;
}

bool is_interface_name(const char *name)
{
    const std::size_t length = std::strlen(name);
    return length != 0 && length < IFNAMSIZ;
}

constexpr const char SECONDS_FORM[] = " (a decimal number of seconds above 0, such as 0.5)";

// An interface operand, in its place; the names are checked once all are in.
int add_interface(const char *name, run_options *options)
{
    if (options->interface_count == MAX_INTERFACES)
        return usage_error("unexpected argument", name, " (at most 8 interfaces)");
    options->interfaces[options->interface_count++] = name;
    return PROCEED;
}

// -p PEER or -p IFACE=PEER (split at the first '='); the names are checked
// against the interfaces once all are in.
int add_peer(const char *text, run_options *options)
{
    if (options->peer_count == MAX_PEER_OPTIONS)
        return usage_error("invalid peer", text, " (too many)");
    peer_option &option = options->peers[options->peer_count];
    const char *equals = std::strchr(text, '=');
    const char *peer = equals != nullptr ? equals + 1 : text;
    const std::size_t interface_length = equals != nullptr ? std::size_t(equals - text) : 0;
    if (equals != nullptr && (interface_length == 0 || interface_length >= IFNAMSIZ))
        return usage_error("invalid peer", text, " (IFACE=PEER: IFACE of 1 to 15 bytes)");
    if (!is_interface_name(peer))
        return usage_error("invalid peer name", peer, " (1 to 15 bytes)");
    option = peer_option{};
    std::memcpy(option.interface, text, interface_length);
    std::memcpy(option.peer, peer, std::strlen(peer));
    ++options->peer_count;
    return PROCEED;
}

// One option that getopt_long returned (1 for an operand, in its place).
// Returns PROCEED, or the exit status once help, the version or a usage error
// is printed.
int apply_option(int opt, char **argv, run_options *options)
{
    const char letter[] = {'-', static_cast<char>(optopt), '\0'};  // names a short option
    switch (opt) {
    case 1:
        return add_interface(optarg, options);
    case 'f':
        options->fd_frames = true;
        return PROCEED;
    case 'n':
        if (!parse_count(optarg, &options->count))
            return usage_error("invalid count", optarg,
                               " (a whole number from 1 to 18446744073709551615)");
        return PROCEED;
    case 't':
        if (!parse_seconds(optarg, &options->timeout))
            return usage_error("invalid timeout", optarg, SECONDS_FORM);
        options->timeout_text = optarg;
        return PROCEED;
    case 'w':
        if (!parse_seconds(optarg, &options->duration))
            return usage_error("invalid duration", optarg, SECONDS_FORM);
        return PROCEED;
    case 'e':
        options->error_frames = true;
        return PROCEED;
    case 'q':
        options->quiet = true;
        options->summary = true;
        return PROCEED;
    case 's':
        options->summary = true;
        return PROCEED;
    case 'o':
        options->other_traffic = true;
        return PROCEED;
    case 'p':
        return add_peer(optarg, options);
    case 'i':
        if (!parse_seconds(optarg, &options->interval))
            return usage_error("invalid interval", optarg, SECONDS_FORM);
        return PROCEED;
    case 'W': {
        std::uint64_t window = 0;
        if (!parse_count(optarg, &window) || window > MAX_WINDOW)
            return usage_error("invalid window", optarg, " (a whole number from 1 to 64)");
        options->window = static_cast<unsigned>(window);
        return PROCEED;
    }
    case 'h':
        printf("%s%s", USAGE, HELP);
        return STATUS_PASSED;
    case 'V':
        printf("echoprobe %s\n", ECHOPROBE_VERSION);
        return STATUS_PASSED;
    case ':': {
        // Nothing followed the option, so it is the last argument read; a
        // short one may stand at the end of a group.
        const char *option = argv[optind - 1];
        return usage_error("option", std::strncmp(option, "--", 2) == 0 ? option : letter,
                           " needs an argument");
    }
    default:
        // Unknown long options come back without a letter; a known long
        // option given an argument it does not take comes back with its own
        // letter, as the valid short form never does.
        if (optopt == 0)
            return usage_error("unknown option", argv[optind - 1], "");
        if (std::strchr("fesqohV", optopt) != nullptr)
            return usage_error("option", argv[optind - 1], " takes no argument");
        return usage_error("unknown option", letter, "");
    }
}

bool is_under_test(const run_options &options, const char *name)
{
    for (unsigned i = 0; i < options.interface_count; ++i)
        if (std::strcmp(options.interfaces[i], name) == 0)
            return true;
    return false;
}

// The interfaces: each a name, each once.
int check_interfaces(const run_options &options)
{
    for (unsigned i = 0; i < options.interface_count; ++i) {
        const char *name = options.interfaces[i];
        if (!is_interface_name(name))
            return usage_error("invalid interface name", name, " (1 to 15 bytes)");
        for (unsigned j = 0; j < i; ++j)
            if (std::strcmp(options.interfaces[j], name) == 0)
                return usage_error("invalid interface", name, " (named twice)");
    }
    return PROCEED;
}

// Whether the option gives a peer to the interface: it names it, or none.
bool serves(const peer_option &option, const char *interface)
{
    return option.interface[0] == '\0' || std::strcmp(option.interface, interface) == 0;
}

// IFACE=PEER: IFACE under test, and PEER another. The message quotes the
// option as given.
int check_peer_option(const run_options &options, const peer_option &option)
{
    if (option.interface[0] == '\0')
        return PROCEED;
    char text[2 * IFNAMSIZ + 1];
    (void)snprintf(text, sizeof text, "%s=%s", option.interface, option.peer);
    if (!is_under_test(options, option.interface))
        return usage_error("invalid peer", text, " (IFACE is not under test)");
    if (std::strcmp(option.interface, option.peer) == 0)
        return usage_error("invalid peer", text, " (the interface under test itself)");
    return PROCEED;
}

// The peers of one interface: each another interface than it (the frames'
// own echo would pass for the peer's: nothing would be shown to have crossed
// the bus), each once, at most MAX_PEERS.
int check_peers_of(const run_options &options, const char *interface)
{
    unsigned found = 0;
    for (unsigned j = 0; j < options.peer_count; ++j) {
        const peer_option &option = options.peers[j];
        if (!serves(option, interface))
            continue;
        if (std::strcmp(option.peer, interface) == 0)
            return usage_error("invalid peer", option.peer, " (the interface under test itself)");
        for (unsigned k = 0; k < j; ++k)
            if (serves(options.peers[k], interface) &&
                std::strcmp(options.peers[k].peer, option.peer) == 0)
                return usage_error("invalid peer", option.peer, " (named twice)");
        if (++found > MAX_PEERS)
            return usage_error("invalid peer", option.peer, " (at most 4 for one interface)");
    }
    return PROCEED;
}

int check_peers(const run_options &options)
{
    for (unsigned i = 0; i < options.peer_count; ++i) {
        const int status = check_peer_option(options, options.peers[i]);
        if (status != PROCEED)
            return status;
    }
    for (unsigned i = 0; i < options.interface_count; ++i) {
        const int status = check_peers_of(options, options.interfaces[i]);
        if (status != PROCEED)
            return status;
    }
    return PROCEED;
}

}  // namespace

int parse_command_line(int argc, char **argv, run_options *options)
{
    static const struct option long_options[] = {
        {"fd", no_argument, nullptr, 'f'},
        {"count", required_argument, nullptr, 'n'},
        {"timeout", required_argument, nullptr, 't'},
        {"duration", required_argument, nullptr, 'w'},
        {"errors", no_argument, nullptr, 'e'},
        {"summary", no_argument, nullptr, 's'},
        {"quiet", no_argument, nullptr, 'q'},
        {"other-traffic", no_argument, nullptr, 'o'},
        {"peer", required_argument, nullptr, 'p'},
        {"interval", required_argument, nullptr, 'i'},
        {"window", required_argument, nullptr, 'W'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    *options = run_options{};
    options->window = 1;
    opterr = 0;  // our own messages, which name the program and not argv[0]
    // The leading '-' hands each operand over in its place (as option 1), so
    // that options may follow the interfaces even under POSIXLY_CORRECT, which
    // would otherwise end the options at the first operand.
    for (int opt; (opt = getopt_long(argc, argv, "-:fn:t:w:esqop:i:W:hV", long_options, nullptr)) != -1;) {
        const int status = apply_option(opt, argv, options);
        if (status != PROCEED)
            return status;
    }
    // What follows "--" is operands only.
    for (; optind < argc; ++optind) {
        const int status = add_interface(argv[optind], options);
        if (status != PROCEED)
            return status;
    }
    if (options->interface_count == 0)
        options->interfaces[options->interface_count++] = "can0";
    int status = check_interfaces(*options);
    if (status == PROCEED)
        status = check_peers(*options);
    if (status != PROCEED)
        return status;
    if (options->timeout == 0 && is_bounded(*options)) {
        options->timeout = DEFAULT_BOUNDED_TIMEOUT;
        options->timeout_text = DEFAULT_BOUNDED_TIMEOUT_TEXT;
    }
    return PROCEED;
}

unsigned peers_of(const run_options &options, const char *interface,
                  const char *peers[MAX_PEERS])
{
    unsigned found = 0;
    for (unsigned i = 0; i < options.peer_count && found < MAX_PEERS; ++i) {
        const peer_option &option = options.peers[i];
        if (serves(option, interface))
            peers[found++] = option.peer;
    }
    return found;
}

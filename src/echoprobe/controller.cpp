/*
 * Builds one line of text about an interface's CAN link from the result of read_can_link and
 * prints it. The line grows piece by piece through a cursor that formatting and mode listing
 * share, so pieces appear in the order they are added. A failed read or a link that is no CAN
 * controller ends the line early, before state, modes or counters are looked at.
 */
#include "controller.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct mode_name {
    std::uint32_t flag;
    const char *name;
};

// In the order and the words of `ip -details link`, lower case.
constexpr mode_name MODE_NAMES[] = {
    {CAN_CTRLMODE_LOOPBACK, "loopback"},
    {CAN_CTRLMODE_LISTENONLY, "listen-only"},
    {CAN_CTRLMODE_3_SAMPLES, "triple-sampling"},
    {CAN_CTRLMODE_ONE_SHOT, "one-shot"},
    {CAN_CTRLMODE_BERR_REPORTING, "berr-reporting"},
    {CAN_CTRLMODE_FD, "fd"},
    {CAN_CTRLMODE_PRESUME_ACK, "presume-ack"},
    {CAN_CTRLMODE_FD_NON_ISO, "fd-non-iso"},
    {CAN_CTRLMODE_CC_LEN8_DLC, "cc-len8-dlc"},
    {CAN_CTRLMODE_TDC_AUTO, "tdc-auto"},
    {CAN_CTRLMODE_TDC_MANUAL, "tdc-manual"},
};

// A line put together piece by piece; one cut short stays terminated.
struct text_line {
    char *text;
    std::size_t size;
    // Length the text would have with unlimited room, so it can pass size once a piece is cut.
    std::size_t used;
};

// NOLINTNEXTLINE(cert-dcl50-cpp): printf's own form, which the format attribute checks
__attribute__((format(printf, 2, 3))) void add(text_line *line, const char *format, ...)
{
    // Also keeps size - used from wrapping round to a huge unsigned room once a piece was cut.
    if (line->used >= line->size)
        return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line->text + line->used, line->size - line->used, format, args);
    va_end(args);
    // vsnprintf returns the full length of the piece, cut or not. With size 10 and used 8, a piece
    // of 5 stores one character and the terminator, used becomes 13, and later pieces are dropped.
    if (n > 0)
        line->used += static_cast<std::size_t>(n);
}

void add_modes(text_line *out, std::uint32_t modes)
{
    add(out, " modes ");
    if (modes == 0) {
        add(out, "none");
        return;
    }
    const char *separator = "";
    for (const mode_name &mode : MODE_NAMES) {
        if ((modes & mode.flag) != 0) {
            add(out, "%s%s", separator, mode.name);
            // Named bits are cleared so that what remains after the loop is the bits the table has
            // no name for.
            modes &= ~mode.flag;
            separator = ",";
        }
    }
    // Unnamed bits are shown together in hex: loopback with an unlisted 0x8000 gives
    // "loopback,0x8000".
    if (modes != 0)
        add(out, "%s%#x", separator, modes);
}

}  // namespace

void format_controller_line(char *line, std::size_t size, const char *name,
                            const can_link_result &result, const can_link_info &info)
{
    // With no room, even the terminator below would be written out of bounds.
    if (size == 0)
        return;
    line[0] = '\0';
    text_line out{line, size, 0};
    add(&out, "%s: controller ", name);
    // This test comes first: info is used only after a read that succeeded.
    if (!result.ok) {
        add(&out, "unknown (%s)", result.reason);
        return;
    }
    if (!info.is_controller) {
        if (std::strcmp(info.kind, "vcan") == 0 || std::strcmp(info.kind, "vxcan") == 0)
            add(&out, "none (virtual %s interface)", info.kind);
        else if (info.kind[0] != '\0')
            add(&out, "none (link kind %s)", info.kind);
        else
            add(&out, "none (no link kind)");
        return;
    }
    add(&out, "%s", info.have_state ? can_state_name(info.state) : "UNKNOWN");
    add(&out, " bitrate %u", info.bitrate);
    if (info.data_bitrate != 0)
        add(&out, " dbitrate %u", info.data_bitrate);
    add_modes(&out, info.ctrlmode);
    // These are the controller's own error counters; tx_errors further down comes with the link
    // statistics and is a separate number.
    if (info.have_error_counters)
        add(&out, " berr-counter tx %u rx %u", static_cast<unsigned>(info.tx_errors_counter),
                static_cast<unsigned>(info.rx_errors_counter));
    if (info.have_device_stats) {
        const can_device_stats &d = info.device_stats;
        add(&out, " bus-off %u restarts %u error-warning %u error-passive %u bus-error %u"
                " arbitration-lost %u",
                d.bus_off, d.restarts, d.error_warning, d.error_passive, d.bus_error,
                d.arbitration_lost);
    }
    if (info.have_link_stats)
        add(&out, " tx-dropped %llu tx-errors %llu", static_cast<unsigned long long>(info.tx_dropped),
                static_cast<unsigned long long>(info.tx_errors));
}

void print_controller_line(const char *name)
{
    can_link_info info;
    const can_link_result result = read_can_link(name, &info);
    char line[CONTROLLER_LINE_SIZE];
    format_controller_line(line, sizeof line, name, result, info);
    printf("%s\n", line);
}

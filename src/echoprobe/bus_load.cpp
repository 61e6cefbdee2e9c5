#include "bus_load.h"

#include "echoprobe/bitmeter.h"

#include <cstdio>

void add_frame_bits(frame_bits *bits, const struct canfd_frame &frame, bool fd_frames)
{
    if (!fd_frames) {
        bits->nominal += can_frame_length(&frame, BITLEN_ACTUAL, CAN_MTU);
        return;
    }
    std::uint32_t data = 0;
    const std::uint32_t all = canfd_frame_length(&frame, BITLEN_ACTUAL, &data);
    bits->nominal += all - data;
    bits->data += data;
}

bool format_load_line(char *line, std::size_t size, const frame_bits &bits,
                      std::uint64_t elapsed_us, const can_link_info &info, bool fd_frames)
{
    if (size == 0)
        return false;
    line[0] = '\0';
    if (info.bitrate == 0 || elapsed_us == 0)
        return false;
    // A data phase on a link that names no data bit rate goes at the nominal one.
    const double data_rate = info.data_bitrate != 0 ? info.data_bitrate : info.bitrate;
    const double busy_seconds = static_cast<double>(bits.nominal) / info.bitrate +
                                static_cast<double>(bits.data) / data_rate;
    const double percent = busy_seconds / (static_cast<double>(elapsed_us) / 1e6) * 100.0;
    int used = snprintf(line, size, "bus load %.1f %% at %u bit/s", percent, info.bitrate);
    if (used > 0 && static_cast<std::size_t>(used) < size && fd_frames && info.data_bitrate != 0)
        used += snprintf(line + used, size - static_cast<std::size_t>(used), ", data %u bit/s",
                         info.data_bitrate);
    // Rounded as shown: 100.04 % is shown as 100.0 and is no remark.
    if (used > 0 && static_cast<std::size_t>(used) < size && percent >= 100.05)
        (void)snprintf(line + used, size - static_cast<std::size_t>(used),
                       " (above 100 %%: the link models no bit timing)");
    return true;
}

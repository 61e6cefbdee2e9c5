// busmeter: bit rates over rtnetlink, through the shared CAN link reader.

#include "link_rates.h"

#include "can_link.h"

#include <cstdio>

namespace busmeter {

bool read_link_rates(const char *name, std::uint64_t *nominal_bps, std::uint64_t *data_bps,
                     char *why, std::size_t why_size)
{
    *nominal_bps = 0;
    *data_bps = 0;
    can_link_info link{};
    const can_link_result result = read_can_link(name, &link);
    if (!result.ok) {
        (void)std::snprintf(why, why_size, "%s", result.reason);
        return false;
    }
    if (!link.is_controller) {
        (void)std::snprintf(why, why_size, "a %s link, no CAN controller with a bit rate",
                      link.kind[0] ? link.kind : "non-CAN");
        return false;
    }
    if (link.bitrate == 0) {
        (void)std::snprintf(why, why_size, "its bit rate is not set");
        return false;
    }
    *nominal_bps = link.bitrate;
    // The data bit rate counts only while FD is on.
    if (link.ctrlmode & CAN_CTRLMODE_FD)
        *data_bps = link.data_bitrate;
    return true;
}

} // namespace busmeter

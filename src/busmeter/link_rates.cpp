// busmeter: bit rates over rtnetlink, through the shared CAN link reader.

#include "link_rates.h"

#include <cstdio>

namespace busmeter {

bool read_link_rates(const char *name, std::uint64_t *nominal_bps, std::uint64_t *data_bps,
                     char *why, std::size_t why_size)
{
    (void)name;
    *nominal_bps = 0;
    *data_bps = 0;
    std::snprintf(why, why_size, "this build reads no bit rates over rtnetlink");
    return false;
}

} // namespace busmeter

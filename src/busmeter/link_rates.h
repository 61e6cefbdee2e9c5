// busmeter: an interface's bit rates as its CAN link reports them over
// rtnetlink, for live runs without -b.
#ifndef ECHOPROBE_BUSMETER_LINK_RATES_H
#define ECHOPROBE_BUSMETER_LINK_RATES_H

#include <cstddef>
#include <cstdint>

namespace busmeter {

// The nominal and data bit rate of the CAN controller behind name (data 0
// when it has none). False with the reason in why: no such link, not a CAN
// controller (a vcan has no bit rate), or no rtnetlink reading in this build.
bool read_link_rates(const char *name, std::uint64_t *nominal_bps, std::uint64_t *data_bps,
                     char *why, std::size_t why_size);

} // namespace busmeter

#endif

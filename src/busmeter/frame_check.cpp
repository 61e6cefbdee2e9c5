// busmeter: a frame's checks before it is counted.

#include "frame_check.h"

#include "log_line.h"

#include <cstdio>
#include <cstring>

namespace busmeter {

namespace {

// The index of the interface of the name, made known with its rates when it
// is new; -1 when it has no rate, -2 when the meter's table is full.
int interface_of(frame_checks *c, const char *name, std::size_t length)
{
    if (length > MAX_NAME)
        return -1;
    const int last = c->last_interface;
    if (last >= 0 && c->m->interfaces[last].name_length == length &&
        std::memcmp(c->m->interfaces[last].name, name, length) == 0)
        return last;
    int index = find_interface(c->m, name, length);
    if (index < 0) {
        char zname[MAX_NAME + 1];
        std::memcpy(zname, name, length);
        zname[length] = '\0';
        const options &o = *c->opts;
        const std::uint64_t nominal = rate_for(o.nominal, o.nominal_count, zname);
        if (nominal == 0)
            return -1;
        index = add_interface(c->m, name, length, nominal, rate_for(o.data, o.data_count, zname));
        if (index < 0)
            return -2;
    }
    c->last_interface = index;
    return index;
}

} // namespace

void start_frame_checks(frame_checks *c, meter *m, const options *opts)
{
    c->m = m;
    c->opts = opts;
    c->last_interface = -1;
}

bool check_frame(frame_checks *c, const char *name, std::size_t name_length,
                 std::int64_t time_ns, const struct canfd_frame &frame, int mtu,
                 checked_frame *out, char *why, std::size_t why_size)
{
    // The times a log line can give (log_line.h), for every format: the
    // meter's arithmetic is sound within them.
    if (time_ns < 0 || time_ns > MAX_LOG_TIME_NS) {
        (void)std::snprintf(why, why_size, "a timestamp before 1970 or beyond the year 2262");
        return false;
    }
    out->time_ns = time_ns;
    out->frame.can_id = frame.can_id;
    out->frame.bits = frame_bits{};
    // Error frames are counted, not measured; of the others, only a classic
    // remote request has the flag, so that the identifier word alone tells.
    if (frame.can_id & CAN_ERR_FLAG) {
        out->kind = frame_kind::error;
    } else {
        out->kind = (frame.can_id & CAN_RTR_FLAG) ? frame_kind::remote : frame_kind::data;
        if (!measure_frame(&frame, mtu, &out->frame.bits)) {
            (void)std::snprintf(why, why_size, "a CAN FD frame with the remote request flag, "
                                               "which CAN FD has not");
            return false;
        }
    }
    const int index = interface_of(c, name, name_length);
    if (index == -1) {
        (void)std::snprintf(why, why_size, "no bit rate for %.*s: give -b %.*s=BPS or -b BPS",
                            static_cast<int>(name_length), name, static_cast<int>(name_length),
                            name);
        return false;
    }
    if (index < 0) {
        (void)std::snprintf(why, why_size,
                            "more interfaces than busmeter tells apart (at most 32)");
        return false;
    }
    out->interface = index;
    const interface_meter &iface = c->m->interfaces[index];
    if (out->frame.bits.exact_data > 0 && iface.data_bps == 0) {
        (void)std::snprintf(why, why_size,
                            "no data bit rate for %s, whose CAN FD frame switches to it: "
                            "give -d %s=BPS or -d BPS",
                            iface.name, iface.name);
        return false;
    }
    return true;
}

} // namespace busmeter

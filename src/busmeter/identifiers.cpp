// busmeter: identifiers' bus time, exact for standard ones, Space-Saving in
// buckets for extended ones.

#include "identifiers.h"

#include <cstring>

namespace busmeter {

namespace {

// The product wraps at 32 bits and its top 9 bits pick one of 512 buckets; times 8, that is the
// index of the bucket's first place, from 0 to 4088.
std::size_t bucket_of(std::uint32_t key)
{
    return static_cast<std::size_t>((key * 0x9E3779B1u) >> (32 - BUCKET_BITS)) * BUCKET_WAYS;
}

// Worked out from the whole-number bit counts, so it carries none of the rounding that
// upper_seconds gathers frame by frame.
double seconds_of(const identifier_table *t, const identifier_count &c)
{
    return static_cast<double>(c.exact_bits) * t->seconds_per_bit +
           static_cast<double>(c.exact_data_bits) * t->seconds_per_data_bit;
}

// Into the sorted few, most bus time (with its error) first.
void rank(busiest *out, std::size_t *count, const busiest &candidate)
{
    const double upper = candidate.seconds + candidate.error_seconds;
    std::size_t at = *count;
    while (at > 0) {
        const double there = out[at - 1].seconds + out[at - 1].error_seconds;
        if (there > upper || (there == upper && out[at - 1].key < candidate.key))
            break;
        --at;
    }
    // With ten kept, a candidate that passes none of them stops at 10 and is dropped.
    if (at >= TOP_IDENTIFIERS)
        return;
    // In a full list the shift starts at index 9, so the last entry is overwritten.
    const std::size_t last = *count < TOP_IDENTIFIERS ? *count : TOP_IDENTIFIERS - 1;
    for (std::size_t i = last; i > at; --i)
        out[i] = out[i - 1];
    out[at] = candidate;
    if (*count < TOP_IDENTIFIERS)
        ++*count;
}

} // namespace

void start_identifiers(identifier_table *t, std::uint64_t nominal_bps, std::uint64_t data_bps)
{
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->seconds_per_bit = 1.0 / static_cast<double>(nominal_bps);
    // Without a data rate a division would give infinity, and zero data bits times infinity is not
    // a number, which would spoil every sum.
    t->seconds_per_data_bit = data_bps ? 1.0 / static_cast<double>(data_bps) : 0.0;
}

std::int16_t extended_place(identifier_table *t, std::uint32_t key)
{
    const std::size_t first = bucket_of(key);
    std::size_t least = first;
    for (std::size_t i = first; i < first + BUCKET_WAYS; ++i) {
        if (t->keys[i] == key)
            return static_cast<std::int16_t>(i);
        // Places fill in order and are not emptied again, so the key cannot lie beyond the first
        // free one.
        if (t->keys[i] == 0) {
            t->keys[i] = key;
            return static_cast<std::int16_t>(i);
        }
        if (t->upper_seconds[i] < t->upper_seconds[least])
            least = i;
    }
    // The bucket is full: the least's place, and its bus time as the error.
    ++t->replaced;
    t->keys[least] = key;
    // upper_seconds stays as it is, since the newcomer's frames are added on top: taking over 0.5
    // s, a first frame of 0.001 s makes it 0.501, with an error of 0.5.
    t->error_seconds[least] = t->upper_seconds[least];
    t->extended[least] = identifier_count{};
    return static_cast<std::int16_t>(least);
}

std::size_t busiest_identifiers(const identifier_table *t, busiest *out)
{
    std::size_t count = 0;
    for (std::uint32_t id = 0; id < STANDARD_IDENTIFIERS; ++id) {
        const identifier_count &c = t->standard[id];
        if (c.frames > 0)
            rank(out, &count, busiest{id, c.frames, seconds_of(t, c), 0.0});
    }
    for (std::size_t i = 0; i < EXTENDED_SLOTS; ++i)
        if (t->keys[i] != 0)
            rank(out, &count,
                 busiest{t->keys[i], t->extended[i].frames, seconds_of(t, t->extended[i]),
                         t->error_seconds[i]});
    return count;
}

double unplaced_bound_seconds(const identifier_table *t)
{
    if (t->replaced == 0)
        return 0.0;
    double bound = 0.0;
    for (std::size_t first = 0; first < EXTENDED_SLOTS; first += BUCKET_WAYS) {
        // The last place is the last to be filled, so its key alone tells whether the bucket is
        // full.
        if (t->keys[first + BUCKET_WAYS - 1] == 0)
            continue; // never full: every identifier of it has its place
        double least = t->upper_seconds[first];
        for (std::size_t i = first + 1; i < first + BUCKET_WAYS; ++i)
            if (t->upper_seconds[i] < least)
                least = t->upper_seconds[i];
        if (least > bound)
            bound = least;
    }
    return bound;
}

} // namespace busmeter

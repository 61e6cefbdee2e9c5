// Deterministic pseudo-random frames for the tests and the benchmarks of
// can_frame_length() (classic) and canfd_frame_length() (CAN FD).
#ifndef ECHOPROBE_TEST_RANDOM_FRAMES_H
#define ECHOPROBE_TEST_RANDOM_FRAMES_H

#include <cstdint>
#include <random>

#include <linux/can.h>

class random_frames
{
public:
    struct options {
        // Percent of identifiers drawn from 0 and the all-ones
        // identifier, and of data bytes from 00, FF, 55 and AA: the
        // values that make long runs or none at all.
        unsigned bias_percent = 0;
        // Percent of frames that are remote requests (length byte 0
        // to 15 then) and of words that carry stray bits the frame
        // format ignores: the error flag, and bits 11 to 28 of a
        // standard word.
        unsigned rtr_percent = 0;
        unsigned stray_percent = 0;
        // FD frames: percent of length bytes between two of the DLC's
        // lengths (13, say), which go on the bus padded to the next.
        unsigned odd_length_percent = 0;
    };

    random_frames(uint32_t seed, options opts) : rng_(seed), opts_(opts) {}

    struct can_frame next()
    {
        struct can_frame frame = {};
        const bool extended = chance(50);
        const uint32_t mask = extended ? CAN_EFF_MASK : CAN_SFF_MASK;

        uint32_t id = draw();
        if (chance(opts_.bias_percent))
            id = chance(50) ? 0 : mask;
        id &= mask;
        if (chance(opts_.stray_percent))
            id |= CAN_ERR_FLAG | (extended ? 0 : draw() & ~mask & CAN_EFF_MASK);
        if (extended)
            id |= CAN_EFF_FLAG;

        const bool rtr = chance(opts_.rtr_percent);
        if (rtr)
            id |= CAN_RTR_FLAG;
        frame.can_id = id;
        frame.len = static_cast<uint8_t>(draw() % (rtr ? 16 : CAN_MAX_DLEN + 1));

        static constexpr uint8_t special[] = {0x00, 0xFF, 0x55, 0xAA};
        for (auto &byte : frame.data)
            byte = chance(opts_.bias_percent) ? special[draw() % 4] : static_cast<uint8_t>(draw());
        return frame;
    }

    // An FD data frame: either identifier format, a length of the 16 that
    // the DLC can carry (or, by odd_length_percent, any of 0 to 64), BRS
    // and ESI each in half the frames. The bytes past the length are drawn
    // too: they are not part of the frame.
    struct canfd_frame next_fd()
    {
        static constexpr uint8_t lengths[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                8, 12, 16, 20, 24, 32, 48, 64};
        struct canfd_frame frame = {};
        const bool extended = chance(50);
        const uint32_t mask = extended ? CAN_EFF_MASK : CAN_SFF_MASK;
        uint32_t id = draw();
        if (chance(opts_.bias_percent))
            id = chance(50) ? 0 : mask;
        id &= mask;
        if (!extended && chance(opts_.stray_percent))
            id |= draw() & ~mask & CAN_EFF_MASK;
        frame.can_id = extended ? id | CAN_EFF_FLAG : id;
        frame.len = chance(opts_.odd_length_percent) ? static_cast<uint8_t>(draw() % 65)
                                                     : lengths[draw() % 16];
        frame.flags = static_cast<uint8_t>((chance(50) ? CANFD_BRS : 0) |
                                           (chance(50) ? CANFD_ESI : 0) | CANFD_FDF);
        static constexpr uint8_t special[] = {0x00, 0xFF, 0x55, 0xAA};
        for (auto &byte : frame.data)
            byte = chance(opts_.bias_percent) ? special[draw() % 4] : static_cast<uint8_t>(draw());
        return frame;
    }

private:
    uint32_t draw() { return static_cast<uint32_t>(rng_()); }
    bool chance(unsigned percent) { return draw() % 100 < percent; }

    std::mt19937 rng_;
    options opts_;
};

#endif

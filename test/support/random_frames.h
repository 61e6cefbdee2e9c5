// Deterministic pseudo-random classic frames for the tests and the
// benchmark of can_frame_length().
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

private:
    uint32_t draw() { return static_cast<uint32_t>(rng_()); }
    bool chance(unsigned percent) { return draw() % 100 < percent; }

    std::mt19937 rng_;
    options opts_;
};

#endif

// busmeter's memo of frame texts: what it finds is the text it was given,
// byte for byte and of the same length, and a slot keeps its two latest.

#include "frame_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using busmeter::frame_memo;
using busmeter::frame_memo_key;
using busmeter::FRAME_TEXT_ROOM;
using busmeter::measured_frame;

// The key of a text, read from a copy with the room behind it that the memo
// reads, filled with bytes that must not count.
frame_memo_key key_of(const std::string &text, char behind = 'x')
{
    char room[2 * FRAME_TEXT_ROOM];
    std::memset(room, behind, sizeof room);
    std::copy(text.begin(), text.end(), room);
    frame_memo_key key{};
    EXPECT_TRUE(busmeter::frame_memo_key_of(room, text.size(), &key)) << text;
    return key;
}

measured_frame frame_with(std::uint32_t can_id)
{
    measured_frame frame{};
    frame.can_id = can_id;
    return frame;
}

TEST(FrameMemo, FindsEachTextItWasGivenAndNoOther)
{
    auto memo = std::make_unique<frame_memo>();
    const std::vector<std::string> kept = {
        "1#", "123#DEADBEEF", "can0 123#DEADBEEF", "can0 123#DEADBEE",
        "can0 18DAC744#F7C612C86497EE", "vcan10 1FFFFFFF#0011223344556677"};
    for (std::size_t i = 0; i < kept.size(); ++i)
        remember_frame(memo.get(), key_of(kept[i]), frame_with(static_cast<std::uint32_t>(i)));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const busmeter::frame_memo_entry *entry = recall_frame(memo.get(), key_of(kept[i], '0'));
        ASSERT_NE(entry, nullptr) << kept[i];
        EXPECT_EQ(entry->frame.can_id, i) << kept[i];
    }
    // A byte changed, a byte more or less, and the bytes past a text, which
    // the key must clear, made part of it.
    for (const char *other : {"2#", "1#0", "123#DEADBEEE", "can0 123#DEADBEEF0", "can0 123#DEADBE",
                              "can1 123#DEADBEEF", "can0 123#DEADBEEFxxx"})
        EXPECT_EQ(recall_frame(memo.get(), key_of(other)), nullptr) << other;
    // Too long to be kept, or empty: no key.
    frame_memo_key key{};
    const std::string longest(FRAME_TEXT_ROOM + 1, 'A');
    EXPECT_FALSE(busmeter::frame_memo_key_of(longest.c_str(), longest.size(), &key));
    EXPECT_FALSE(busmeter::frame_memo_key_of("", 0, &key));
}

TEST(FrameMemo, ASlotKeepsItsTwoLatestTexts)
{
    // Three texts of one slot, found among numbered ones.
    std::vector<std::string> same_slot;
    std::size_t slot = 0;
    for (unsigned n = 0; same_slot.size() < 3; ++n) {
        char text[32];
        ASSERT_GT(std::snprintf(text, sizeof text, "can0 %03X#%08X", n % 0x800, n), 0);
        const frame_memo_key key = key_of(text);
        if (same_slot.empty())
            slot = key.slot;
        if (key.slot == slot)
            same_slot.emplace_back(text);
    }
    auto memo = std::make_unique<frame_memo>();
    for (std::size_t i = 0; i < same_slot.size(); ++i)
        remember_frame(memo.get(), key_of(same_slot[i]), frame_with(static_cast<std::uint32_t>(i)));
    EXPECT_EQ(recall_frame(memo.get(), key_of(same_slot[0])), nullptr);
    for (std::size_t i = 1; i < same_slot.size(); ++i) {
        const busmeter::frame_memo_entry *entry = recall_frame(memo.get(), key_of(same_slot[i]));
        ASSERT_NE(entry, nullptr) << same_slot[i];
        EXPECT_EQ(entry->frame.can_id, i) << same_slot[i];
    }
}

} // namespace

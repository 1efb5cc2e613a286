// Slot naming: thresholds, greedy order, steadiness and displacement.

#include <gtest/gtest.h>

#include <cmath>

#include "tavik/live_names/slot_naming.h"

namespace tavik::live_names {
namespace {

// A unit vector whose similarity to the first axis is `s`.
std::vector<float> at(float s) { return {s, std::sqrt(std::max(0.0f, 1.0f - s * s)), 0.0f}; }
// A unit vector whose similarity to the second axis is `s` (and 0 to the first).
std::vector<float> at_b(float s) { return {0.0f, s, std::sqrt(std::max(0.0f, 1.0f - s * s))}; }

LiveVoice voice(std::string id, std::vector<float> centroid) { return {id, id, std::move(centroid), false}; }

const std::vector<LiveVoice> A_ONLY{voice("A", {1, 0, 0})};
const std::vector<LiveVoice> A_AND_B{voice("A", {1, 0, 0}), voice("B", {0, 1, 0})};

struct FirstPassCase {
  std::string name;
  SlotCentroids centroids;
  std::vector<LiveVoice> voices;
  std::map<std::uint8_t, std::uint64_t> expected;  // slot -> voice index
};

class FirstPass : public ::testing::TestWithParam<FirstPassCase> {};

TEST_P(FirstPass, NamesExactlyTheFreshMatching) {
  const auto& c = GetParam();
  const SlotNames names = name_slots(c.centroids, c.voices, {});
  std::map<std::uint8_t, std::uint64_t> got;
  for (const auto& [slot, match] : names) got[slot] = match.voice;
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(names.size(), match_slots_to_voices(c.centroids, c.voices).size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstPass,
    ::testing::Values(
        // The stronger slot takes A; the weaker gets its next best voice.
        FirstPassCase{"StrongerSlotWins", {{0, at(0.9f)}, {1, at(0.95f)}}, A_ONLY, {{1, 0}}},
        FirstPassCase{"LoserTakesNextVoice",
                      {{0, {0.9f, 0.43588989f, 0.0f}}, {1, {0.95f, 0.0f, 0.31224990f}}},
                      A_AND_B,
                      {{1, 0}}},
        FirstPassCase{"TieGoesToLowerSlot", {{0, at(0.8f)}, {1, at(0.8f)}}, A_ONLY, {{0, 0}}},
        // 0.65 wins the greedy order then is dropped: nobody gets A.
        FirstPassCase{"WeakWinnerBlocksVoice", {{0, at(0.65f)}, {1, at(0.6f)}}, A_ONLY, {}},
        FirstPassCase{"ExactlySevenTenthsNames", {{2, {0.7f, 0.71414284f, 0.0f}}}, A_ONLY, {{2, 0}}},
        FirstPassCase{"JustUnderSevenTenths", {{2, {0.6999f, 0.71414284f, 0.0f}}}, A_ONLY, {}},
        FirstPassCase{"DifferentLengthsNeverMatch", {{0, {1.0f, 0.0f}}}, A_ONLY, {}},
        FirstPassCase{"EmptyVoiceList", {{0, at(0.99f)}}, {}, {}},
        FirstPassCase{"TwoVoicesTwoSlots", {{0, at(0.9f)}, {3, at_b(0.8f)}}, A_AND_B, {{0, 0}, {3, 1}}}),
    [](const auto& info) { return info.param.name; });

TEST(SlotNaming, AWinnerUnderSevenTenthsTakesItsVoiceFromAWeakerSlot) {
  // Slot 1 reaches B at 0.9 but A at only 0.55; slot 0 reaches A at 0.52.
  // Slot 1 takes B first; A then goes to the strongest remaining
  // candidate, slot 0 at 0.52, which is dropped: nobody is named A.
  const std::vector<LiveVoice> voices{voice("A", {1, 0, 0}), voice("B", {0, 1, 0})};
  const SlotCentroids centroids{{0, at(0.52f)}, {1, {0.55f, 0.9f, 0.0f}}};
  const auto fresh = match_slots_to_voices(centroids, voices);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh.at(1).voice, 1u);
}

TEST(SlotNaming, ANameStaysWhenItsSimilarityFalls) {
  const SlotNames previous{{0, SlotMatch{0, 0.9f}}};
  const SlotNames names = name_slots({{0, at(0.6f)}}, A_ONLY, previous);
  ASSERT_TRUE(names.contains(0));
  EXPECT_EQ(names.at(0).voice, 0u);
  EXPECT_FLOAT_EQ(names.at(0).similarity, 0.6f);
}

TEST(SlotNaming, AStrongerUnnamedSlotDisplacesInTheSamePass) {
  const SlotNames previous{{0, SlotMatch{0, 0.9f}}};
  const SlotNames names = name_slots({{0, at(0.75f)}, {3, at(0.8f)}}, A_ONLY, previous);
  EXPECT_FALSE(names.contains(0));
  ASSERT_TRUE(names.contains(3));
  EXPECT_EQ(names.at(3).voice, 0u);
  // From the next pass on, slot 0 may get another voice.
  const SlotNames next = name_slots({{0, at_b(0.9f)}, {3, at(0.8f)}}, A_AND_B, names);
  ASSERT_TRUE(next.contains(0));
  EXPECT_EQ(next.at(0).voice, 1u);
  EXPECT_EQ(next.at(3).voice, 0u);
}

TEST(SlotNaming, AWeakerNewcomerChangesNothing) {
  const SlotNames previous{{0, SlotMatch{0, 0.9f}}};
  const SlotNames names = name_slots({{0, at(0.75f)}, {3, at(0.72f)}}, A_ONLY, previous);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.at(0).voice, 0u);
}

TEST(SlotNaming, ANamedSlotNeverSwitchesVoicesDirectly) {
  // Slot 0 named A now sounds like B: it keeps A in this pass, and B goes
  // to nobody (slot 0 is among the previous names).
  const SlotNames previous{{0, SlotMatch{0, 0.9f}}};
  const SlotNames names = name_slots({{0, at_b(0.95f)}}, A_AND_B, previous);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.at(0).voice, 0u);
}

TEST(SlotNaming, ANameWithoutSimilarityIsNeverDisplaced) {
  const SlotNames previous{{0, SlotMatch{0, 0.9f}}};
  // Slot 0 has no centroid now; slot 1 claims A strongly.
  const SlotNames names = name_slots({{1, at(0.99f)}}, A_ONLY, previous);
  ASSERT_TRUE(names.contains(0));
  EXPECT_TRUE(std::isnan(names.at(0).similarity));
  EXPECT_FALSE(names.contains(1));
}

TEST(SlotNaming, ANameOutsideTheVoiceListIsDropped) {
  const SlotNames previous{{0, SlotMatch{3, 0.9f}}};
  EXPECT_TRUE(name_slots({{0, at(0.9f)}}, {}, previous).empty());
}

}  // namespace
}  // namespace tavik::live_names

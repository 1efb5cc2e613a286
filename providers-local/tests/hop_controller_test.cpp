#include "tavik/providers_local/hop_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavik::providers_local {
namespace {

const std::vector<std::int64_t> DEFAULT(DEFAULT_HOP_LADDER_MS.begin(), DEFAULT_HOP_LADDER_MS.end());

TEST(HopController, InvalidLaddersFallBackToTheDefault) {
  const std::vector<std::vector<std::int64_t>> invalid = {{}, {1000, 1000, 2000}, {0, 1000}, {-5}, {2000, 1000}};
  for (const auto& ladder : invalid) {
    EXPECT_EQ(HopController(ladder).ladder(), DEFAULT) << ::testing::PrintToString(ladder);
  }
  EXPECT_EQ(HopController({500, 700}).ladder(), (std::vector<std::int64_t>{500, 700}));
  EXPECT_EQ(HopController({500, 700}).step(), 500);
}

// One report of a scripted run: which slot reports what cost at which
// session time, and the hop the controller answers.
struct Report {
  std::size_t slot;
  std::uint64_t cost_ms;
  std::uint64_t now_ms;
  std::int64_t hop_ms;
};

void play(HopController& controller, const std::vector<Report>& reports) {
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const Report& r = reports[i];
    EXPECT_EQ(controller.report(r.slot, r.cost_ms, r.now_ms), r.hop_ms)
        << "report " << i << " (cost " << r.cost_ms << " at " << r.now_ms << ")";
  }
}

TEST(HopController, ACostAboveTheNextRungJumpsTwoRungs) {
  HopController controller(DEFAULT);
  const auto slot = controller.register_slot();
  // 1800 ms at rung 0: rung 1 (1500) would load 1.2 > 0.9, so rung 2.
  play(controller, {{slot, 1800, 100, 2000}});
  EXPECT_DOUBLE_EQ(controller.load(100), 0.9);
}

TEST(HopController, ACostThatFitsTheNextRungStepsOne) {
  HopController controller(DEFAULT);
  const auto slot = controller.register_slot();
  // 1200 ms: rung 1 gives 0.8 ≤ 0.9.
  play(controller, {{slot, 1200, 100, 1500}});
}

TEST(HopController, CostsAreAveragedPerSlot) {
  HopController controller(DEFAULT);
  const auto slot = controller.register_slot();
  play(controller, {{slot, 400, 10'000, 1000}});
  EXPECT_DOUBLE_EQ(controller.load(10'000), 0.4);  // the first cost as it is
  play(controller, {{slot, 800, 11'000, 1000}});
  EXPECT_DOUBLE_EQ(controller.load(11'000), (0.3 * 800 + 0.7 * 400) / 1000.0);
}

TEST(HopController, ASlotDropsOutOnceItsLastReportIsOlderThanTheWindow) {
  HopController controller(DEFAULT);
  const auto a = controller.register_slot();
  const auto b = controller.register_slot();
  play(controller, {{a, 300, 10'000, 1000}, {b, 200, 12'000, 1000}});
  EXPECT_DOUBLE_EQ(controller.load(15'000), 0.5);  // a is exactly 5000 ms old: counts
  EXPECT_DOUBLE_EQ(controller.load(15'001), 0.2);  // 5001 ms: only b
}

TEST(HopController, HighLoadAloneStepsUpOnlyAfterThePause) {
  HopController controller(DEFAULT);
  const auto a = controller.register_slot();
  const auto b = controller.register_slot();
  play(controller, {
                       {a, 1100, 5'000, 1500},  // own cost ≥ hop: up at once
                       {b, 900, 5'500, 1500},   // total 2000 / 1500 > 0.9, but only 500 ms after the change
                       {b, 900, 8'999, 1500},   // still inside the 4000 ms pause
                       {b, 900, 9'000, 3000},   // pause over: 2000 / 2000 > 0.9, so two rungs
                   });
}

TEST(HopController, SteppingDownNeedsThirtySecondsOfLowLoadEachTime) {
  HopController controller(DEFAULT);
  const auto slot = controller.register_slot();
  // Costs of 0 are decodes the speech gate skipped; they count.
  play(controller, {
                       {slot, 2500, 0, 2000},    // up two rungs
                       {slot, 0, 1'000, 2000},   // average 1750: load 0.875
                       {slot, 0, 2'000, 2000},   // 1225: 0.61
                       {slot, 0, 3'000, 2000},   // 857.5: 0.43, low from here
                       {slot, 0, 32'999, 2000},  // not yet 30 s
                       {slot, 0, 33'000, 1500},  // down one rung
                       {slot, 0, 34'000, 1500},  // a cheap decode right after a change changes nothing
                       {slot, 0, 62'999, 1500},  // the next step down waits another 30 s
                       {slot, 0, 63'000, 1000},
                   });
}

TEST(HopController, AReportAtHalfLoadRestartsTheLowStretch) {
  HopController controller(DEFAULT);
  const auto slot = controller.register_slot();
  play(controller, {
                       {slot, 2500, 0, 2000},
                       {slot, 0, 1'000, 2000},
                       {slot, 0, 2'000, 2000},
                       {slot, 0, 3'000, 2000},     // low from here
                       {slot, 1900, 4'000, 2000},  // average 1170: load 0.59 ends the stretch
                       {slot, 0, 5'000, 2000},     // low again from here
                       {slot, 0, 33'000, 2000},    // 30 s after the first low report, but not after this stretch began
                       {slot, 0, 34'999, 2000},
                       {slot, 0, 35'000, 1500},
                   });
}

TEST(HopController, TheTopRungFallsBehindAfterFourSecondsOfOverload) {
  HopController controller({1000});
  const auto slot = controller.register_slot();
  play(controller, {{slot, 1500, 1'000, 1000}, {slot, 1500, 4'999, 1000}});
  EXPECT_FALSE(controller.falling_behind(4'999));
  EXPECT_TRUE(controller.falling_behind(5'000));
  // One report below full load clears it at once.
  play(controller, {{slot, 0, 6'000, 1000}});  // ema 1050 → still ≥ 1.0
  EXPECT_TRUE(controller.falling_behind(6'000));
  play(controller, {{slot, 0, 7'000, 1000}});  // ema 735
  EXPECT_FALSE(controller.falling_behind(7'000));
}

TEST(HopController, AnUnregisteredSlotOnlySkipsTheCostUpdate) {
  HopController controller(DEFAULT);
  const auto slot = controller.register_slot();
  play(controller, {{slot, 1200, 0, 1500}});
  // Slot 7 was never registered: nothing is recorded for it, but the
  // report still moves the hop on the registered slot's cost.
  play(controller, {{7, 5000, 100, 2000}});
  EXPECT_DOUBLE_EQ(controller.load(100), 0.6);
}

TEST(HopController, EarlierTimesCountAsNoTimePassed) {
  HopController controller({1000});
  const auto slot = controller.register_slot();
  play(controller, {{slot, 1500, 10'000, 1000}});
  EXPECT_FALSE(controller.falling_behind(9'000));
  EXPECT_DOUBLE_EQ(controller.load(9'000), 1.5);
}

}  // namespace
}  // namespace tavik::providers_local

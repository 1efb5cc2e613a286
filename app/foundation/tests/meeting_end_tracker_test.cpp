#include "tavik/foundation/meeting_end_tracker.h"

#include <gtest/gtest.h>

#include "tavik/testing/captured_log.h"

namespace tavik::foundation {
namespace {

using namespace std::chrono_literals;
using Instant = MeetingEndTracker::Instant;

// Drives a tracker as the detection thread does, on a clock of its own.
class Polls {
 public:
  std::optional<std::string> at(std::chrono::milliseconds t, std::vector<std::string> apps, bool quiet = true) {
    return evaluate_meeting_end(tracker, apps, quiet, START + t);
  }
  // Polls every 2 s from `from` to `to` (inclusive) with the same input;
  // every prompt that fired, with its time.
  std::vector<std::pair<std::chrono::milliseconds, std::optional<std::string>>> every_2s(
      std::chrono::milliseconds from, std::chrono::milliseconds to, const std::vector<std::string>& apps,
      bool quiet = true) {
    std::vector<std::pair<std::chrono::milliseconds, std::optional<std::string>>> fired;
    for (auto t = from; t <= to; t += 2s) {
      const bool was = tracker.fired;
      auto result = at(t, apps, quiet);
      if (!was && tracker.fired) fired.emplace_back(t, result);
    }
    return fired;
  }
  MeetingEndTracker tracker;
  static inline const Instant START = Instant{} + 1000s;
};

std::vector<std::string> lines(const testing::CapturedLog& log) {
  std::vector<std::string> out;
  for (const auto& r : log.records()) {
    if (r.target == "meeting_detect") out.push_back(r.message);
  }
  return out;
}

TEST(MeetingEndTracker, AnAppHeldUnderFiveSecondsIsNeverArmed) {
  Polls polls;
  EXPECT_FALSE(polls.at(0ms, {"zoom"}));
  EXPECT_FALSE(polls.at(4900ms, {"zoom"}));
  EXPECT_TRUE(polls.every_2s(6s, 60s, {}).empty());
  EXPECT_TRUE(polls.tracker.armed.empty());
}

// Both waits are five whole seconds: a hold of exactly 5 s arms the prompt
// and a quiet window of exactly 5 s fires it; a millisecond less does not.
struct BoundaryCase {
  const char* name;
  std::chrono::milliseconds held;   // the app's time on the microphone
  std::chrono::milliseconds quiet;  // the quiet window at the last poll
  bool armed;
  bool fired;
};
class FiveSecondBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(FiveSecondBoundaries, AreReachedAtFiveSecondsExactly) {
  const BoundaryCase& c = GetParam();
  Polls polls;
  EXPECT_FALSE(polls.at(0ms, {"zoom"}));
  EXPECT_FALSE(polls.at(c.held, {"zoom"}));
  EXPECT_EQ(polls.tracker.armed.contains("zoom"), c.armed);
  const auto released = c.held + 1000ms;
  EXPECT_FALSE(polls.at(released, {}));
  const auto fired = polls.at(released + c.quiet, {});
  EXPECT_EQ(fired, c.fired ? std::optional<std::string>("zoom") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, FiveSecondBoundaries,
                         ::testing::Values(BoundaryCase{"HeldAndQuietFiveSeconds", 5000ms, 5000ms, true, true},
                                           BoundaryCase{"HeldAMillisecondShort", 4999ms, 5000ms, false, false},
                                           BoundaryCase{"QuietAMillisecondShort", 5000ms, 4999ms, true, false},
                                           BoundaryCase{"QuietSixSeconds", 5000ms, 6000ms, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingEndTracker, FiresOnceFiveSecondsAfterTheLastArmedAppLeftAQuietSystem) {
  testing::CapturedLog log;
  Polls polls;
  EXPECT_TRUE(polls.every_2s(0s, 10s, {"zoom"}).empty());
  // Released at 12 s: the window opens there and the prompt fires at the
  // first poll at least 5 s later.
  const auto fired = polls.every_2s(12s, 30s, {});
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 18s);
  EXPECT_EQ(fired[0].second, std::optional<std::string>("zoom"));
  EXPECT_EQ(lines(log), (std::vector<std::string>{
                            "meeting end: zoom armed the stop prompt",
                            "meeting end: every armed app left the mic and the system track is quiet",
                            "meeting end: stop prompt fires for Some(\"zoom\")",
                        }));
}

TEST(MeetingEndTracker, SoundOnTheSystemTrackResetsTheWindow) {
  testing::CapturedLog log;
  Polls polls;
  polls.every_2s(0s, 10s, {"zoom"});
  EXPECT_FALSE(polls.at(12s, {}));
  EXPECT_FALSE(polls.at(14s, {}, false));  // the window resets
  EXPECT_FALSE(polls.at(16s, {}));         // and opens again
  EXPECT_FALSE(polls.at(20s, {}));
  EXPECT_EQ(polls.at(22s, {}), std::optional<std::string>("zoom"));
  const auto all = lines(log);
  EXPECT_NE(
      std::find(all.begin(), all.end(), "meeting end: window reset (armed app on the mic: false, system quiet: false)"),
      all.end());
}

TEST(MeetingEndTracker, AnAppTakingTheMicBackResetsTheWindowButStaysArmed) {
  testing::CapturedLog log;
  Polls polls;
  polls.every_2s(0s, 10s, {"zoom"});
  EXPECT_FALSE(polls.at(12s, {}));
  EXPECT_FALSE(polls.at(14s, {"zoom"}));
  EXPECT_TRUE(polls.tracker.armed.contains("zoom"));
  EXPECT_EQ(polls.tracker.seen.at("zoom"), Polls::START + 14s);
  const auto all = lines(log);
  EXPECT_EQ(all.back(), "meeting end: window reset (armed app on the mic: true, system quiet: true)");
  const auto fired = polls.every_2s(16s, 30s, {});
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 22s);
}

TEST(MeetingEndTracker, TwoArmedAppsMustBothLeaveAndTheFirstByNameOnTheMicIsNamed) {
  Polls polls;
  polls.every_2s(0s, 10s, {"teams", "zoom"});
  // zoom leaves; teams still holds the mic, so nothing fires.
  EXPECT_TRUE(polls.every_2s(12s, 20s, {"teams"}).empty());
  const auto fired = polls.every_2s(22s, 40s, {});
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].second, std::optional<std::string>("teams"));
}

TEST(MeetingEndTracker, AfterFiringANewMeetingArmsAgain) {
  testing::CapturedLog log;
  Polls polls;
  polls.every_2s(0s, 10s, {"zoom"});
  ASSERT_EQ(polls.every_2s(12s, 20s, {}).size(), 1u);
  // Nothing more while nobody holds the mic for 5 s.
  EXPECT_TRUE(polls.every_2s(22s, 40s, {}).empty());
  EXPECT_FALSE(polls.at(42s, {"zoom"}));
  EXPECT_FALSE(polls.at(46s, {"zoom"}));
  EXPECT_FALSE(polls.at(48s, {"zoom"}));  // held 6 s: a new meeting, armed again
  EXPECT_FALSE(polls.tracker.fired);
  EXPECT_TRUE(polls.tracker.armed.contains("zoom"));
  const auto fired = polls.every_2s(50s, 60s, {});
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 56s);
  const auto all = lines(log);
  EXPECT_EQ(std::count(all.begin(), all.end(), "meeting end: zoom armed the stop prompt"), 2);
}

TEST(MeetingEndTracker, NamesDifferingInCaseAreDifferentApps) {
  Polls polls;
  polls.every_2s(0s, 10s, {"Zoom", "zoom"});
  EXPECT_EQ(polls.tracker.armed, (std::set<std::string>{"Zoom", "zoom"}));
  EXPECT_TRUE(polls.every_2s(12s, 20s, {"zoom"}).empty());
}

TEST(MeetingEndTracker, ResetClearsEverything) {
  Polls polls;
  polls.every_2s(0s, 12s, {"zoom"});
  polls.at(14s, {});
  reset_meeting_end(polls.tracker);
  EXPECT_TRUE(polls.tracker.seen.empty());
  EXPECT_TRUE(polls.tracker.armed.empty());
  EXPECT_FALSE(polls.tracker.app);
  EXPECT_FALSE(polls.tracker.quiet_since);
  EXPECT_FALSE(polls.tracker.fired);
  EXPECT_TRUE(polls.every_2s(16s, 40s, {}).empty());
}

}  // namespace
}  // namespace tavik::foundation

// The device time a record stream loses: only what the server's buffer of
// the stream could not hold while this client did not read.

#include "record_overflow.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::audio_engine::pulse {
namespace {

using namespace std::chrono_literals;
using Clock = RecordOverflow::Clock;

struct OverflowCase {
  const char* name;
  std::vector<Clock::duration> reads;  // each read this long after the one before
  std::uint64_t lost_frames;           // at 48 kHz, behind a 2 s buffer
};

class RecordOverflowCases : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(RecordOverflowCases, LosesOnlyWhatTheBufferCouldNotHold) {
  const OverflowCase& c = GetParam();
  const Clock::time_point start{};
  RecordOverflow overflow(48000, 2s, start);
  Clock::time_point now = start;
  for (const Clock::duration step : c.reads) {
    now += step;
    overflow.read_at(now);
  }
  EXPECT_EQ(overflow.take_lost_frames(), c.lost_frames);
  EXPECT_EQ(overflow.take_lost_frames(), 0u) << "a loss is handed on once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordOverflowCases,
    ::testing::Values(
        OverflowCase{"ReadsEveryFewMilliseconds", {5ms, 5ms, 20ms, 5ms}, 0},
        // A server that holds its data back (or a monitor between two renders) while the
        // client goes on reading loses nothing, however long it keeps the data.
        OverflowCase{"NothingArrivesForSecondsWhileTheClientReads", std::vector<Clock::duration>(600, 5ms), 0},
        OverflowCase{"APauseTheBufferHolds", {1500ms, 5ms}, 0},
        OverflowCase{"APauseOfExactlyTheBuffer", {2s}, 0},
        OverflowCase{"APauseBeyondTheBufferLosesTheRest", {5ms, 2300ms, 5ms}, 14400},
        OverflowCase{"TwoLongPausesAddUp", {2500ms, 5ms, 3s}, 72000}),
    [](const auto& info) { return info.param.name; });

TEST(RecordOverflow, AClockThatStepsBackLosesNothing) {
  const Clock::time_point start = Clock::time_point{} + 10s;
  RecordOverflow overflow(48000, 2s, start);
  overflow.read_at(start - 3s);
  overflow.read_at(start + 1s);
  EXPECT_EQ(overflow.take_lost_frames(), 0u);
}

}  // namespace
}  // namespace tavik::audio_engine::pulse

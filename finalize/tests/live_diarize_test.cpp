// The live diarize job table: the stop signal, the finalize's wait and the
// drop after a failed finalize.

#include <gtest/gtest.h>

#include <atomic>

#include "tavik/finalize/live_diarize.h"
#include "tavik/testing/captured_log.h"

namespace tavik::finalize {
namespace {

class FakeJob final : public LiveDiarizeJob {
 public:
  explicit FakeJob(bool usable) : m_usable(usable) {}
  void recording_stopped() override { ++stops; }
  bool finish(std::chrono::seconds deadline, const std::filesystem::path&) override {
    finish_deadline = deadline;
    return m_usable;
  }
  bool cancel(std::chrono::seconds timeout) override {
    ++cancels;
    cancel_timeout = timeout;
    return !stuck;
  }
  std::atomic<int> stops{0};
  std::atomic<int> cancels{0};
  std::chrono::seconds finish_deadline{0};
  std::chrono::seconds cancel_timeout{-1};
  bool stuck = false;

 private:
  bool m_usable;
};

TEST(LiveDiarize, TheStopSignalReachesOnlyTheSessionsJobAndLeavesItForTheFinalize) {
  auto job = std::make_shared<FakeJob>(true);
  register_live_diarize_job("a", job);
  signal_live_diarize_stop("b");
  signal_live_diarize_stop("a");
  signal_live_diarize_stop("a");
  EXPECT_EQ(job->stops, 2);
  EXPECT_EQ(live_diarize_job_count(), 1u);

  EXPECT_EQ(await_live_diarize("a", "/nonexistent"), job);
  EXPECT_EQ(job->finish_deadline, std::chrono::seconds(120));
  EXPECT_EQ(live_diarize_job_count(), 0u);
  EXPECT_EQ(await_live_diarize("a", "/nonexistent"), nullptr);
}

TEST(LiveDiarize, ALateOrStaleResultIsNotUsedAndADroppedJobIsCancelled) {
  auto late = std::make_shared<FakeJob>(false);
  register_live_diarize_job("late", late);
  EXPECT_EQ(await_live_diarize("late", "/nonexistent"), nullptr);

  auto dropped = std::make_shared<FakeJob>(true);
  register_live_diarize_job("dropped", dropped);
  take_live_diarize_result("dropped");
  take_live_diarize_result("dropped");
  EXPECT_EQ(dropped->cancels, 1);
  EXPECT_EQ(live_diarize_job_count(), 0u);
}

// The application's exit ends every pass within its limit; one that does
// not end is left with a warning.
TEST(LiveDiarize, TheExitEndsEveryPassWithinItsLimit) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  auto a = std::make_shared<FakeJob>(true);
  auto b = std::make_shared<FakeJob>(true);
  b->stuck = true;
  register_live_diarize_job("a", a);
  register_live_diarize_job("b", b);
  EXPECT_EQ(shutdown_live_diarize(std::chrono::seconds(3)), 1u);
  EXPECT_EQ(live_diarize_job_count(), 0u);
  EXPECT_EQ(a->cancels, 1);
  EXPECT_EQ(b->cancels, 1);
  EXPECT_LE(a->cancel_timeout, std::chrono::seconds(3));
  EXPECT_GE(a->cancel_timeout, std::chrono::seconds(0));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "live diarize b: worker still running after cancel");
  EXPECT_EQ(shutdown_live_diarize(std::chrono::seconds(3)), 0u) << "nothing is left";
}

}  // namespace
}  // namespace tavik::finalize

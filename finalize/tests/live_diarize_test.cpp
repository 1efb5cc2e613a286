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
  bool cancel(std::chrono::steady_clock::time_point deadline) override {
    ++cancels;
    cancel_deadline = deadline;
    return !stuck;
  }
  std::atomic<int> stops{0};
  std::atomic<int> cancels{0};
  std::chrono::seconds finish_deadline{0};
  std::chrono::steady_clock::time_point cancel_deadline{};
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
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  auto late = std::make_shared<FakeJob>(false);
  register_live_diarize_job("late", late);
  EXPECT_EQ(await_live_diarize("late", "/nonexistent"), nullptr);
  // The job says why its result is not used (and only when it was late or
  // stale); the collection adds nothing.
  EXPECT_TRUE(log.records().empty());

  auto dropped = std::make_shared<FakeJob>(true);
  register_live_diarize_job("dropped", dropped);
  take_live_diarize_result("dropped");
  take_live_diarize_result("dropped");
  EXPECT_EQ(dropped->cancels, 1);
  EXPECT_EQ(live_diarize_job_count(), 0u);
}

// The application's exit cancels every pass against one deadline, to the
// millisecond; one that does not end is left without a word.
TEST(LiveDiarize, TheExitEndsEveryPassAgainstOneDeadline) {
  const tavik::testing::CapturedLog log(base::LogLevel::Debug);
  auto a = std::make_shared<FakeJob>(true);
  auto b = std::make_shared<FakeJob>(true);
  a->stuck = true;
  register_live_diarize_job("a", a);
  register_live_diarize_job("b", b);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(shutdown_live_diarize(std::chrono::milliseconds(2500)), 1u);
  const auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(live_diarize_job_count(), 0u);
  EXPECT_EQ(a->cancels, 1);
  EXPECT_EQ(b->cancels, 1);
  // One deadline for both, half a second included: not cut to whole seconds.
  EXPECT_EQ(a->cancel_deadline, b->cancel_deadline);
  EXPECT_GE(a->cancel_deadline, before + std::chrono::milliseconds(2500));
  EXPECT_LE(a->cancel_deadline, after + std::chrono::milliseconds(2500));
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(shutdown_live_diarize(std::chrono::seconds(3)), 0u) << "nothing is left";
}

}  // namespace
}  // namespace tavik::finalize

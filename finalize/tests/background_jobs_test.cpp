/*
 * Checks run_background_job, which runs a callable on a worker thread of lowered priority, waits
 * for it and hands back its result or its exception. Jobs from different callers take turns, while
 * a job started inside another runs on the same worker. The last test measures the process's
 * resident memory around a job.
 */
#include "tavik/finalize/background_jobs.h"
#include "tavik/testing/process_status.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavik/transcript/cpu_runners.h"

namespace tavik::finalize {
namespace {

TEST(BackgroundJobs, AJobRunsOnALoweredMarkedWorkerAndReturnsItsResult) {
  const auto caller = std::this_thread::get_id();
  struct Seen {
    std::thread::id thread;
    bool marked = false;
    int nice = 0;
  };
  // Linux keeps the nice value per thread, so asking with the thread id reads the worker's own
  // value and not the caller's.
  const Seen seen = run_background_job([] {
    errno = 0;
    return Seen{std::this_thread::get_id(), transcript::has_background_priority_mark(),
                ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))};
  });
  EXPECT_NE(seen.thread, caller);
  EXPECT_TRUE(seen.marked);
  EXPECT_EQ(seen.nice, transcript::BACKGROUND_NICE);
  // The mark belongs to the worker; the calling thread must not be left with it.
  EXPECT_FALSE(transcript::has_background_priority_mark());
  EXPECT_FALSE(background_job_running());
}

TEST(BackgroundJobs, AJobStartedInsideAJobRunsInPlaceWithoutDeadlock) {
  const auto [outer, inner] = run_background_job([] {
    // The outer job is still running here, so an inner job that waited for its turn would never
    // get it and this test would hang.
    const auto inner_thread = run_background_job([] { return std::this_thread::get_id(); });
    return std::pair(std::this_thread::get_id(), inner_thread);
  });
  EXPECT_EQ(outer, inner);
}

TEST(BackgroundJobs, TwoCallersRunTheirJobsOneAfterTheOther) {
  std::atomic<bool> second_calling{false};
  std::atomic<bool> second_entered{false};
  std::atomic<bool> overlapped{false};
  std::thread first([&] {
    run_background_job([&] {
      while (!second_calling.load()) std::this_thread::yield();
      // The second caller is at the lock now; for a while it must not get in.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      // The flag above is set just before the second caller makes its call, so these 50 ms give it
      // time to arrive and, if jobs were not exclusive, to enter.
      while (std::chrono::steady_clock::now() < until) {
        if (second_entered.load()) overlapped = true;
      }
    });
  });
  // Waiting until a job is running makes sure the first caller holds the turn before the second
  // asks for it.
  std::thread second([&] {
    while (!background_job_running()) std::this_thread::yield();
    second_calling = true;
    run_background_job([&] { second_entered = true; });
  });
  first.join();
  second.join();
  EXPECT_TRUE(second_entered.load());
  EXPECT_FALSE(overlapped.load());
}

TEST(BackgroundJobs, AJobThatThrowsReachesTheCallerAndTheNextJobStillRuns) {
  // The return type is spelled out because a lambda that only throws would be deduced as void.
  EXPECT_THROW(run_background_job([]() -> int { throw std::runtime_error("job failed"); }), std::runtime_error);
  EXPECT_FALSE(background_job_running());
  EXPECT_EQ(run_background_job([] { return 7; }), 7);
  int ran = 0;
  run_background_job([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

double resident_mb() { return tavik::testing::status_mb("VmRSS"); }

// What a job's worker freed is back with the system when the job returns:
// a worker that held a track's worth of small buffers and kept a few (so
// the allocator cannot trim them by itself) leaves little resident.
TEST(BackgroundJobs, TheMemoryAJobFreedIsGivenBackWhenItEnds) {
  constexpr std::size_t BLOCK = 4096;
  constexpr std::size_t BLOCKS = 64 * 1024;  // 256 MB
  std::vector<std::unique_ptr<char[]>> kept;
  double freed = 0;
  run_background_job([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < BLOCKS; ++i) {
      blocks.emplace_back(new char[BLOCK]);
      // Writing to the block makes its pages resident; memory that is only allocated would not
      // show in the measurement.
      std::fill_n(blocks.back().get(), BLOCK, static_cast<char>(i));
    }
    // Every 16th block outlives the job: 4096 blocks, 16 MB, scattered among the 240 MB that are
    // freed.
    for (std::size_t i = 0; i < BLOCKS; i += 16) kept.push_back(std::move(blocks[i]));
    blocks.clear();
    blocks.shrink_to_fit();
    // Read after the frees but still inside the job, so the drop of over 150 MB expected below
    // must come from what happens as the job ends.
    freed = resident_mb();
  });
  EXPECT_LT(resident_mb(), freed - 150);
  EXPECT_EQ(kept.size(), BLOCKS / 16);
}

}  // namespace
}  // namespace tavik::finalize

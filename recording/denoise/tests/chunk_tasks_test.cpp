// The chunk task runner: every chunk once, the stop flag, and a throwing
// task that does not take the others down.

#include "tavik/denoise/chunk_tasks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tavik::denoise {
namespace {

TEST(RunChunkTasks, RunsEveryChunkExactlyOnceAcrossTheWorkers) {
  for (const unsigned workers : {0u, 1u, 4u, 64u}) {
    std::vector<std::atomic<int>> runs(100);
    EXPECT_EQ(run_chunk_tasks(runs.size(), workers, [&](std::size_t i) { runs[i].fetch_add(1); }), 0u);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "chunk " << i << ", " << workers;
  }
}

TEST(RunChunkTasks, StartsNoFurtherTaskOnceTheStopFlagIsSet) {
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  run_chunk_tasks(
      1000, 1,
      [&](std::size_t i) {
        ran.fetch_add(1);
        if (i == 5) stop.store(true);
      },
      &stop);
  EXPECT_EQ(ran.load(), 6);
}

TEST(RunChunkTasks, CountsAThrowingTaskAndRunsTheOthers) {
  std::atomic<int> ran{0};
  const std::size_t thrown = run_chunk_tasks(10, 3, [&](std::size_t i) {
    if (i == 4) throw std::runtime_error("boom");
    ran.fetch_add(1);
  });
  EXPECT_EQ(thrown, 1u);
  EXPECT_EQ(ran.load(), 9);
}


}  // namespace
}  // namespace tavik::denoise

#include "tavik/platform/heap_release.h"
#include "tavik/testing/process_status.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavik::platform {
namespace {

double resident_mb() { return tavik::testing::status_mb("VmRSS"); }

// A worker fills its arena with small blocks and frees all but every
// sixteenth, so the free memory lies between blocks still in use, where
// the allocator never trims it by itself, as a finalize's worker leaves
// its arena.
TEST(HeapRelease, FreeMemoryAWorkerLeftBetweenLiveBlocksIsGivenBack) {
  constexpr std::size_t BLOCK = 4096;
  constexpr std::size_t BLOCKS = 64 * 1024;  // 256 MB
  std::vector<std::unique_ptr<char[]>> kept;
  double filled = 0;
  double freed = 0;
  std::thread([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < BLOCKS; ++i) {
      blocks.emplace_back(new char[BLOCK]);
      std::fill_n(blocks.back().get(), BLOCK, static_cast<char>(i));
    }
    filled = resident_mb();
    for (std::size_t i = 0; i < BLOCKS; i += 16) kept.push_back(std::move(blocks[i]));
    blocks.clear();
    blocks.shrink_to_fit();
    freed = resident_mb();
  }).join();
  ASSERT_GT(freed, filled - 64) << "the allocator kept the free blocks resident by itself";

  EXPECT_TRUE(release_free_heap());
  const double released = resident_mb();
  EXPECT_LT(released, freed - 150) << "filled " << filled << " MB, freed " << freed << " MB";
  for (const auto& block : kept) EXPECT_NE(block.get(), nullptr);
}

// In a child process (the thresholds are the whole process's): a large
// block mapped and freed raises the allocator's thresholds, as a
// finalize's tracks do; then a worker takes 48 MB in 1 MB blocks and frees
// them all. The child's exit code says whether that memory is still
// resident: 1 kept, 0 given back, 2 the check failed.
int worker_memory_kept_after(bool bounded) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (bounded) bound_free_heap();
    {
      std::unique_ptr<char[]> large(new char[30u << 20]);
      std::fill_n(large.get(), 30u << 20, 'x');
    }
    double before = 0;
    double after = 0;
    std::thread([&] {
      before = resident_mb();
      std::vector<std::unique_ptr<char[]>> blocks;
      for (int i = 0; i < 48; ++i) {
        blocks.emplace_back(new char[1u << 20]);
        std::fill_n(blocks.back().get(), 1u << 20, static_cast<char>(i));
      }
      while (!blocks.empty()) blocks.pop_back();
      after = resident_mb();
    }).join();
    ::_exit(before <= 0 ? 2 : after > before + 24 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST(HeapRelease, WithoutBoundsAWorkersFreedBlocksStayResident) { EXPECT_EQ(worker_memory_kept_after(false), 1); }

TEST(HeapRelease, WithBoundsAWorkersFreedBlocksGoBackAsTheyAreFreed) {
  EXPECT_EQ(worker_memory_kept_after(true), 0);
}

}  // namespace
}  // namespace tavik::platform

#include "tavik/platform/heap_release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavik::platform {
namespace {

double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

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

}  // namespace
}  // namespace tavik::platform

#include "tavik/platform/heap_release.h"
#include "tavik/testing/process_status.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <latch>
#include <malloc.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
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

// The fragmented arena of the test above, made by a worker that has ended;
// the blocks still in use are returned.
std::vector<std::unique_ptr<char[]>> fragment_a_workers_arena() {
  constexpr std::size_t BLOCK = 4096;
  constexpr std::size_t BLOCKS = 64 * 1024;  // 256 MB
  std::vector<std::unique_ptr<char[]>> kept;
  std::thread([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < BLOCKS; ++i) {
      blocks.emplace_back(new char[BLOCK]);
      std::fill_n(blocks.back().get(), BLOCK, static_cast<char>(i));
    }
    for (std::size_t i = 0; i < BLOCKS; i += 16) kept.push_back(std::move(blocks[i]));
  }).join();
  return kept;
}

// A recording's live captions allocate in the arenas a trim locks: the
// trim a finished job asks for waits until the last recording has ended,
// then runs.
TEST(HeapRelease, ATrimAskedForWhileARecordingRunsWaitsForItsEnd) {
  auto recording = std::make_unique<HeapReleaseHold>();
  const auto kept = fragment_a_workers_arena();
  const double freed = resident_mb();
  {
    const HeapReleaseHold second_recording;
    EXPECT_FALSE(release_free_heap_when_idle());
    EXPECT_GT(resident_mb(), freed - 64) << "the trim ran while recordings ran";
  }
  EXPECT_GT(resident_mb(), freed - 64) << "the trim ran while a recording still ran";
  recording.reset();
  EXPECT_LT(resident_mb(), freed - 150) << "the trim that waited did not run when the last recording ended";
  // With no recording it runs at once.
  const auto more = fragment_a_workers_arena();
  const double again = resident_mb();
  EXPECT_TRUE(release_free_heap_when_idle());
  EXPECT_LT(resident_mb(), again - 150);
  EXPECT_FALSE(kept.empty() || more.empty());
}

// In a child process (the arena bound is the whole process's), from its
// start as main() begins: sixteen threads allocate at once and keep their
// blocks, as a finalize's workers do. The child's exit code is the number
// of heaps (arenas) the allocator then keeps, as malloc_info lists them;
// 255 when they could not be counted.
int heaps_kept_by_busy_threads(bool bounded) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (bounded) bound_free_heap();
    constexpr int THREADS = 16;
    std::latch started(THREADS);
    std::latch allocated(THREADS);
    std::latch counted(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&] {
        started.arrive_and_wait();
        std::unique_ptr<char[]> block(new char[4096]);
        std::fill_n(block.get(), 4096, 'x');
        allocated.count_down();
        counted.wait();
      });
    }
    allocated.wait();
    char* text = nullptr;
    std::size_t size = 0;
    int heaps = -1;
    if (FILE* out = ::open_memstream(&text, &size)) {
      if (::malloc_info(0, out) == 0) heaps = 0;
      std::fclose(out);
      for (std::string_view rest(text == nullptr ? "" : text, size);
           heaps >= 0 && rest.find("<heap nr=") != std::string_view::npos;) {
        ++heaps;
        rest.remove_prefix(rest.find("<heap nr=") + 1);
      }
      std::free(text);
    }
    counted.count_down();
    for (auto& thread : threads) thread.join();
    ::_exit(heaps < 0 ? 255 : std::min(heaps, 250));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(HeapRelease, WithBoundsThreadsThatAllocateAtOnceShareAtMostFourHeaps) {
  const int unbounded = heaps_kept_by_busy_threads(false);
  ASSERT_NE(unbounded, 255) << "malloc_info could not be read";
  // The count sees the heaps the allocator makes for busy threads by itself.
  EXPECT_GT(unbounded, BOUND_ARENAS);
  const int bounded = heaps_kept_by_busy_threads(true);
  RecordProperty("heaps_unbounded", unbounded);
  RecordProperty("heaps_bounded", bounded);
  EXPECT_LE(bounded, BOUND_ARENAS) << "the start-up bound did not cap the heaps: each busy thread kept a heap of its "
                                      "own, and what it frees stays resident there";
  EXPECT_GE(bounded, 1);
}

// In a bounded child process, as below: whisper.cpp's padding buffer of a
// 10 s window (the window plus 30 s of floats, 2.6 MB) made, zeroed and
// freed call after call, as every live decode does. The child's exit code
// is the minor page faults of calls 2 to 9 over 64, at most 250; 255 when
// the count failed.
int bounded_faults_of_repeated_decode_buffers() {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    bound_free_heap();
    const auto call = [] {
      std::vector<float> padded((10 + 30) * 16000 + 400);
      asm volatile("" : : "r"(padded.data()) : "memory");
    };
    long faults = -1;
    // On a thread of its own, as a live decode runs: in an arena other
    // than the main one, which a trim never shrinks from its top.
    std::thread([&] {
      call();
      rusage before{};
      rusage after{};
      if (::getrusage(RUSAGE_THREAD, &before) != 0) return;
      for (int i = 0; i < 8; ++i) call();
      if (::getrusage(RUSAGE_THREAD, &after) != 0) return;
      faults = after.ru_minflt - before.ru_minflt;
    }).join();
    ::_exit(faults < 0 ? 255 : static_cast<int>(std::min<long>(faults / 64, 250)));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(HeapRelease, WithBoundsALiveDecodesPaddingBufferComesBackFromTheHeapWithoutPageFaults) {
  // 8 calls of 2.6 MB mapped afresh would fault some 5000 pages (78 here).
  EXPECT_EQ(bounded_faults_of_repeated_decode_buffers(), 0);
}

// In a child process (the thresholds are the whole process's): a large
// block mapped and freed raises the allocator's thresholds, as a
// finalize's tracks do; then a worker takes 14 MB in 1 MB blocks and frees
// them all. The child's exit code says whether that memory is still
// resident: 1 kept (more than 10 MB of it), 0 given back, 2 the check
// failed. A trim never shrinks a worker arena's free top: what the trim
// threshold lets it keep stays resident after every job.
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
      for (int i = 0; i < 14; ++i) {
        blocks.emplace_back(new char[1u << 20]);
        std::fill_n(blocks.back().get(), 1u << 20, static_cast<char>(i));
      }
      while (!blocks.empty()) blocks.pop_back();
      after = resident_mb();
    }).join();
    ::_exit(before <= 0 ? 2 : after > before + 10 ? 1 : 0);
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

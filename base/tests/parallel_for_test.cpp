/*
 * Checks that parallel_for runs each index once, stays within its thread limit, keeps small work
 * on the caller and brings a body's exception back to it.
 */
#include "tavik/base/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavik::base {
namespace {

TEST(ParallelFor, HandsOutEveryIndexOnceAcrossThreads) {
  constexpr std::size_t COUNT = 5000;
  // Atomic counters, since the bodies run on several threads; the set of thread ids needs the
  // mutex.
  std::vector<std::atomic<int>> seen(COUNT);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  parallel_for(COUNT, 4, 1, [&](std::size_t i) {
    seen[i].fetch_add(1);
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < COUNT; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
  // Which threads get indices is the scheduler's choice (the helpers may
  // take them all before the caller starts), only their number is bounded.
  EXPECT_LE(threads.size(), 4u);
}

TEST(ParallelFor, RunsSmallWorkOnTheCallerAlone) {
  std::set<std::thread::id> threads;
  // With 3 indices against a third argument of 16, no helper should start, so the set goes without
  // a lock.
  parallel_for(3, 8, 16, [&](std::size_t) { threads.insert(std::this_thread::get_id()); });
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  parallel_for(0, 8, 1, [&](std::size_t) { ADD_FAILURE() << "no index to run"; });
}

TEST(ParallelFor, ThrowsTheBodysExceptionOnTheCaller) {
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(parallel_for(1000, 4, 1,
                            [&](std::size_t i) {
                              ran.fetch_add(1);
                              if (i == 10) throw std::runtime_error("bad index");
                            }),
               std::runtime_error);
  // Indices 0 to 10 make eleven calls: those handed out before the failing one must have run by
  // the time the exception arrives.
  EXPECT_GE(ran.load(), 11u);
}

}  // namespace
}  // namespace tavik::base

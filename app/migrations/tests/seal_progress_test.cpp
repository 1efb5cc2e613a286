// The seal progress table: per profile, paths compared by components, the
// last pair kept, and a callback that may read the table itself.

#include "tavik/migrations/seal_progress.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavik::migrations {
namespace {

using vault::SealProgress;

// The table outlives a single test within the process, so each test here uses profile paths of its
// own; this one must stay unrecorded.
TEST(SealProgressTable, AProfileNeverSealedReadsZero) {
  EXPECT_EQ(seal_progress("/never/sealed/profile"), (SealProgress{0, 0}));
}

TEST(SealProgressTable, OneProfileIsOneEntryHoweverItsPathIsSpelled) {
  std::vector<SealProgress> announced;
  record_seal_progress("/home/u/Tavik", 0, 3, [&](SealProgress p) { announced.push_back(p); });
  // The doubled and the trailing slash add no path component, so this updates the entry made above
  // instead of adding a second one.
  record_seal_progress("/home/u//Tavik/", 2, 3, [&](SealProgress p) { announced.push_back(p); });
  EXPECT_EQ(seal_progress("/home/u/Tavik"), (SealProgress{2, 3}));
  EXPECT_EQ(announced, (std::vector<SealProgress>{{0, 3}, {2, 3}}));
  // "\" is an ordinary character of a name here.
  EXPECT_EQ(seal_progress("/home\\u\\Tavik"), (SealProgress{0, 0}));
}

TEST(SealProgressTable, TheLastPairStaysUntilTheNextPass) {
  // An empty callback is allowed: the pair is recorded and nobody is told.
  for (std::uint64_t done = 0; done <= 3; ++done) record_seal_progress("/p/kept", done, 3, {});
  EXPECT_EQ(seal_progress("/p/kept"), (SealProgress{3, 3}));
  // The new pass starts lower than the old one ended, and 0 of 1 must replace 3 of 3; the table
  // does not keep the highest value.
  record_seal_progress("/p/kept", 0, 1, {});
  EXPECT_EQ(seal_progress("/p/kept"), (SealProgress{0, 1}));
}

TEST(SealProgressTable, TheCallbackMayReadTheTable) {
  SealProgress seen;
  // The pair must be stored before the callback runs, and no lock that the read needs may be held
  // during it, or this call would hang or see old numbers.
  record_seal_progress("/p/callback", 1, 2, [&](SealProgress) { seen = seal_progress("/p/callback"); });
  EXPECT_EQ(seen, (SealProgress{1, 2}));
}

TEST(SealProgressTable, WritersAndReadersOnManyThreadsSeeWholePairs) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (std::uint64_t i = 0; i < 500; ++i) {
        record_seal_progress("/p/stress", i, i, {});
        // The pair read may come from another thread, so its value is not fixed. Every writer
        // stores equal halves, however, so a difference can only come from mixing two writes.
        const SealProgress p = seal_progress("/p/stress");
        EXPECT_EQ(p.done, p.total) << t;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seal_progress("/p/stress").done, seal_progress("/p/stress").total);
}

}  // namespace
}  // namespace tavik::migrations

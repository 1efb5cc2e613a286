/*
 * Checks that a sleep inhibit guard holds a logind block inhibitor for as long as it is active,
 * seen from both sides: the mock's list of inhibitors and the captured log. Guards end here by
 * destruction, by release() and by being moved from. The last test has no logind to reach and
 * expects an inactive guard.
 */
#include "tavik/system_sleep/sleep_inhibit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tavik/system_sleep/testing/logind_mock.h"
#include "tavik/testing/captured_log.h"

namespace tavik::system_sleep {
namespace {

using testing::Inhibitor;
using testing::LogindMock;

const Inhibitor RECORDING_INHIBITOR{"idle", "Tavik", "Tavik is recording", "block"};

TEST(SleepInhibitTest, TwoGuardsHoldTwoInhibitorsAndDroppingOneKeepsTheOther) {
  LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  // Held in an optional so that reset() can destroy this guard while the second lives on; the
  // second is ended by release() instead, which covers both ways.
  std::optional<SleepInhibitGuard> first = sleep_inhibit_begin("Tavik is recording");
  SleepInhibitGuard second = sleep_inhibit_begin("Tavik is recording");
  EXPECT_TRUE(first->active());
  EXPECT_TRUE(second.active());
  ASSERT_TRUE(logind.wait_for_inhibitor_count(2));
  // The two entries are equal, so the order in which the mock lists them does not matter.
  EXPECT_EQ(logind.inhibitors(), (std::vector<Inhibitor>{RECORDING_INHIBITOR, RECORDING_INHIBITOR}));

  first.reset();
  ASSERT_TRUE(logind.wait_for_inhibitor_count(1));
  second.release();
  EXPECT_FALSE(second.active());
  EXPECT_TRUE(logind.wait_for_inhibitor_count(0));
}

TEST(SleepInhibitTest, AcquireAndReleaseAreLoggedWithTheReason) {
  LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  tavik::testing::CapturedLog log;
  {
    SleepInhibitGuard guard = sleep_inhibit_begin("Tavik is recording");
    SleepInhibitGuard moved = std::move(guard);
    EXPECT_TRUE(moved.active());
    EXPECT_FALSE(guard.active());  // NOLINT(bugprone-use-after-move): a moved-from guard is inactive.
  }
  auto records = log.records();
  // One acquire and one release: the moved-from guard is destroyed in the same block and must not
  // log a second release.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "system_sleep::inhibit");
  EXPECT_EQ(records[0].message, "sleep inhibitor: acquired (logind block inhibitor for idle; reason: Tavik is recording)");
  EXPECT_EQ(records[1].message, "sleep inhibitor: released (logind block inhibitor for idle; reason: Tavik is recording)");
  EXPECT_TRUE(logind.wait_for_inhibitor_count(0));
}

TEST(SleepInhibitTest, WithoutLogindTheGuardIsInactiveAndDroppingItLogsNothing) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavik-test-bus", 1);
  tavik::testing::CapturedLog log;
  {
    SleepInhibitGuard guard = sleep_inhibit_begin("Tavik is recording");
    EXPECT_FALSE(guard.active());
    // The guard keeps its reason even though the request failed.
    EXPECT_EQ(guard.reason(), "Tavik is recording");
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  auto records = log.records();
  // The guard is already gone at this point, so the single record is the failed request and the
  // drop added nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::LogLevel::Warn);
  EXPECT_TRUE(records[0].message.starts_with("sleep inhibitor: inhibitor request failed: "));
  EXPECT_TRUE(records[0].message.ends_with("; sleep inhibition disabled"));
}

}  // namespace
}  // namespace tavik::system_sleep

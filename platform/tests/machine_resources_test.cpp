/*
 * Checks that the processor count follows the affinity mask, by counting before and after pinning
 * to one processor.
 */
#include "tavik/platform/machine_resources.h"

#include <gtest/gtest.h>

#include "tavik/testing/pinned_cpus.h"

namespace tavik::platform {
namespace {

TEST(LogicalProcessors, CountsTheAffinityMask) {
  const auto count = logical_processors();
  ASSERT_TRUE(count.has_value());
  EXPECT_GE(*count, 1u);
  const testing::PinnedCpus one(1);
  // Otherwise a pin that failed would look like a wrong count.
  ASSERT_TRUE(one.pinned());
  EXPECT_EQ(logical_processors(), std::optional<unsigned>(1));
}

}  // namespace
}  // namespace tavik::platform

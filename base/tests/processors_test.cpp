/*
 * Checks that both processor counts follow the calling thread's affinity mask: pinned to one
 * processor, it must see 1, however many the machine has.
 */
#include "tavik/base/processors.h"

#include <gtest/gtest.h>

#include "tavik/testing/pinned_cpus.h"

namespace tavik::base {
namespace {

TEST(Processors, CountTheAffinityMaskNotTheMachine) {
  const auto count = allowed_processors();
  ASSERT_TRUE(count.has_value());
  EXPECT_GE(*count, 1u);
  EXPECT_EQ(usable_processors(), *count);
  const testing::PinnedCpus one(1);
  ASSERT_TRUE(one.pinned());
  EXPECT_EQ(allowed_processors(), std::optional<unsigned>(1));
  EXPECT_EQ(usable_processors(), 1u);
}

}  // namespace
}  // namespace tavik::base

/*
 * Checks the parser of the available memory on fixed text, then that this machine reports more
 * than zero.
 */
#include "tavik/platform/memory_status.h"

#include <gtest/gtest.h>

namespace tavik::platform {
namespace {

TEST(MemoryStatus, TheAvailableMemoryIsReadFromItsLineInKibibytes) {
  EXPECT_EQ(meminfo_available_bytes("MemTotal:       16000000 kB\nMemFree:         100 kB\n"
                                    "MemAvailable:    8388608 kB\nBuffers: 1 kB\n"),
            8388608ull * 1024);
  // A missing line, a value that is no number and a unit other than kB each give nothing, not
  // zero.
  EXPECT_EQ(meminfo_available_bytes("MemTotal: 1 kB\n"), std::nullopt);
  EXPECT_EQ(meminfo_available_bytes("MemAvailable: many kB\n"), std::nullopt);
  EXPECT_EQ(meminfo_available_bytes("MemAvailable: 12 MB\n"), std::nullopt);
}

TEST(MemoryStatus, ThisMachineReportsSomeAvailableMemory) {
  const auto available = available_memory_bytes();
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0u);
}

}  // namespace
}  // namespace tavik::platform

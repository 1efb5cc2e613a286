/*
 * Checks that thread names are cut to the 15 bytes Linux allows beside the terminating null, and
 * that a started thread bears its cut name and sees a stop request.
 */
#include <gtest/gtest.h>

#include <future>

#include "tavik/base/thread_name.h"

namespace tavik::base {
namespace {

TEST(ThreadName, LongNamesKeepTheirFirstFifteenBytes) {
  EXPECT_EQ(kernel_thread_name("tavik-telemetry-log"), "tavik-telemetry");
  EXPECT_EQ(kernel_thread_name("tavik-perf"), "tavik-perf");
  // This name has 16 bytes, one too many, so just its last letter goes.
  EXPECT_EQ(kernel_thread_name("tavik-supervisor"), "tavik-superviso");
}

TEST(ThreadName, NamedThreadCarriesItsNameAndStopsOnRequest) {
  std::promise<std::string> seen_name;
  std::atomic<bool> stopped{false};
  {
    // The promise and the flag are declared outside the block so that they outlive the worker.
    // Leaving the block destroys the jthread, which requests the stop and joins, so the flag is
    // settled before it is read.
    std::jthread worker = start_named_thread("tavik-topology-hub", [&](std::stop_token stop) {
      seen_name.set_value(current_thread_name());
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped = true;
    });
    EXPECT_EQ(seen_name.get_future().get(), "tavik-topology-");
  }
  EXPECT_TRUE(stopped.load());
}

}  // namespace
}  // namespace tavik::base

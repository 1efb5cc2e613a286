// What waits for the main page's first paint (the hidden windows at
// start-up) is not left waiting for good when the page does not paint (a
// window that starts hidden, a page that fails): it runs once the time
// given passed, on the UI thread's loop, and not before.

#include "first_paint_watch.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavik::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AfterFirstPaint, AStepRunsAfterTheTimeGivenWhenThePageDoesNotPaint) {
  int ran = 0;
  const auto asked = Clock::now();
  Clock::time_point when;
  after_first_paint([&] {
    ++ran;
    when = Clock::now();
  }, 200ms);
  EXPECT_EQ(ran, 0) << "nothing runs inside the call";
  const auto deadline = Clock::now() + 10s;
  while (ran == 0 && Clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(ran, 1);
  EXPECT_GE(when - asked, 200ms);
  // It runs once: the loop turning on finds nothing more of it.
  const auto settle = Clock::now() + 300ms;
  while (Clock::now() < settle) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tavik::shell

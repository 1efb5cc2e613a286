/*
 * Covers how a BoundedThread can end: its body returns, throws, outlasts the limit and is
 * abandoned, or is stopped by the destructor. The bodies share state with the test through
 * shared_ptr copies or a file, never by reference to locals, because an abandoned body may outlive
 * the scope that started it. Timings are one-sided: generous limits where the body should end,
 * short ones where it should not.
 */
#include "tavik/base/bounded_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tavik/base/thread_name.h"

namespace tavik::base {
namespace {

using namespace std::chrono_literals;

TEST(BoundedThread, ABodyThatStopsWhenAskedIsJoined) {
  auto name = std::make_shared<std::string>();
  BoundedThread thread("tavik-bounded-thread-test", [name](std::stop_token stop) {
    *name = current_thread_name();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  EXPECT_TRUE(thread.running());
  thread.request_stop();
  // The name may be read only after this, since the body writes the string without a lock.
  EXPECT_EQ(thread.join_for(5s), BoundedThread::End::Returned);
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(*name, "tavik-bounded-t") << "the designed name, cut to 15 bytes";
  // Once joined, the handle holds no thread, so a second join reports NotStarted rather than
  // Returned again.
  EXPECT_EQ(thread.join_for(5s), BoundedThread::End::NotStarted);
}

TEST(BoundedThread, AnExceptionEndsTheBodyAndIsReportedNotThrown) {
  BoundedThread thread("tavik-test", [](std::stop_token) { throw std::runtime_error("boom"); });
  EXPECT_EQ(thread.join_for(5s), BoundedThread::End::Threw);
}

TEST(BoundedThread, ABodyThatHangsIsAbandonedAfterTheLimitAndEndsOnItsOwnLater) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    BoundedThread thread("tavik-test", [release, ended](std::stop_token) {
      // Ignores its stop token, as a call stuck in a server would.
      while (!release->load()) std::this_thread::sleep_for(1ms);
      ended->store(true);
    });
    thread.request_stop();
    EXPECT_EQ(thread.join_for(50ms), BoundedThread::End::Abandoned);
    EXPECT_FALSE(thread.running());
  }  // dropping the abandoned handle waits for nothing
  // The body cannot have ended yet, as release is still false; reaching this line shows that
  // neither join_for nor the destructor waited for it.
  EXPECT_FALSE(ended->load());
  release->store(true);
  // Waits in 1 ms steps, 5000 at most, because no handle is left to join.
  for (int i = 0; i < 5000 && !ended->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended->load());
}

// The exit runs in a child process, whose memory the test cannot see, so the body leaves a file as
// proof. Exit code 2 means that the join did not abandon the body, 0 that it did and the process
// then ended normally.
TEST(BoundedThread, TheProcessExitWaitsForAnAbandonedBodyToEnd) {
  const auto marker = std::filesystem::temp_directory_path() / ("tavik-abandoned-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  EXPECT_EXIT(
      {
        BoundedThread thread("tavik-test", [marker](std::stop_token) {
          // Work that outlasts its owner's limit, as a long decode would.
          std::this_thread::sleep_for(300ms);
          std::ofstream(marker) << "ended";
        });
        if (thread.join_for(1ms) != BoundedThread::End::Abandoned) std::exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the body ended before the process did";
  std::filesystem::remove(marker);
}

TEST(BoundedThread, DroppingARunningThreadStopsAndJoinsIt) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    BoundedThread thread("tavik-test", [ended](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      ended->store(true);
    });
  }
  // No stop or join was requested above, so a true flag here shows that the destructor did both.
  EXPECT_TRUE(ended->load());
}

}  // namespace
}  // namespace tavik::base

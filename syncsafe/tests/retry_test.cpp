/*
 * Drives syncsafe_retry with operations that fail by script, and checks which errors are repeated,
 * the pauses between attempts, the error handed back and the log line. Scripted::run() installs a
 * fault scope whose second hook receives each pause, and the attempts and pauses it records are
 * what the tests compare. Tests that look at the log create their CapturedLog before run(), since
 * the line is written during that call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/retry.h"
#include "tavik/testing/captured_log.h"

namespace tavik::syncsafe {
namespace {

using base::IoError;
using base::IoResult;
using base::LogLevel;

// Runs an operation whose attempts fail with the given errnos, in order,
// and succeed once the list is used up. Records the pauses.
struct Scripted {
  explicit Scripted(std::vector<int> failures) : failures(std::move(failures)) {}
  std::vector<int> failures;
  std::vector<std::uint64_t> pauses;
  // Counts the calls and is also the index into failures. It is not reset, so a second run() on
  // the same object would carry on through the list.
  int attempts = 0;

  IoResult<int> run() {
    ScopedFileFaults faults(nullptr, [&](std::uint64_t ms) { pauses.push_back(ms); });
    return syncsafe_retry([&]() -> IoResult<int> {
      const std::size_t i = static_cast<std::size_t>(attempts++);
      // With {EBUSY}, attempt 0 returns the error; attempt 1 finds i equal to the size and returns
      // 7.
      if (i < failures.size()) return std::unexpected(IoError::from_os(failures[i]));
      return 7;
    });
  }
};

struct RetryableCase {
  int errno_value;
  bool retryable;
};

class RetryableErrors : public ::testing::TestWithParam<RetryableCase> {};

// One scripted failure is enough to tell the two kinds apart: a repeatable error gives a second
// attempt after 20 ms, a final one comes back unchanged after the first attempt with no pause.
TEST_P(RetryableErrors, OnlyPassingErrorsAreRepeated) {
  const RetryableCase c = GetParam();
  EXPECT_EQ(syncsafe_is_retryable(IoError::from_os(c.errno_value)), c.retryable);
  Scripted op{{c.errno_value}};
  auto result = op.run();
  if (c.retryable) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(op.attempts, 2);
    EXPECT_EQ(op.pauses, (std::vector<std::uint64_t>{20}));
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().os_error(), c.errno_value);
    EXPECT_EQ(op.attempts, 1);
    EXPECT_TRUE(op.pauses.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Errnos, RetryableErrors,
                         ::testing::Values(RetryableCase{EINTR, true}, RetryableCase{EAGAIN, true},
                                           RetryableCase{EBUSY, true}, RetryableCase{ETXTBSY, true},
                                           RetryableCase{EACCES, false}, RetryableCase{EPERM, false},
                                           RetryableCase{ENOENT, false}, RetryableCase{EEXIST, false},
                                           RetryableCase{ENOSPC, false}, RetryableCase{ENAMETOOLONG, false},
                                           RetryableCase{EISDIR, false}));

TEST(Retry, CustomErrorsAreFinal) {
  EXPECT_FALSE(syncsafe_is_retryable(IoError::custom(std::errc::illegal_byte_sequence, "bad")));
}

// Three retries leave a single record, written on success and not per retry.
TEST(Retry, ThreeFailuresSleepTheScheduleAndLogThePlural) {
  testing::CapturedLog log(LogLevel::Debug);
  Scripted op{{EBUSY, EBUSY, EBUSY}};
  ASSERT_EQ(op.run().value(), 7);
  EXPECT_EQ(op.pauses, (std::vector<std::uint64_t>{20, 50, 100}));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Debug);
  EXPECT_EQ(records[0].target, "syncsafe");
  EXPECT_EQ(records[0].message, "syncsafe: succeeded after 3 retries");
}

TEST(Retry, OneFailureLogsTheSingular) {
  testing::CapturedLog log(LogLevel::Debug);
  Scripted op{{EINTR}};
  ASSERT_TRUE(op.run().has_value());
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, "syncsafe: succeeded after 1 retry");
}

TEST(Retry, SuccessLineIsNotLoggedWithDebugOff) {
  testing::CapturedLog log(LogLevel::Info);
  Scripted op{{EBUSY, EBUSY}};
  ASSERT_TRUE(op.run().has_value());
  EXPECT_TRUE(log.records().empty());
}

// Eight attempts have seven gaps, hence seven pauses. EAGAIN stands eighth among EBUSY entries so
// that the returned error can be told to be the last attempt's; the ninth entry is not reached.
TEST(Retry, EightFailuresReturnTheEighthErrorAfterEveryPause) {
  testing::CapturedLog log(LogLevel::Trace);
  Scripted op{{EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EAGAIN, EBUSY}};
  auto result = op.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os_error(), EAGAIN);
  EXPECT_EQ(op.attempts, 8);
  EXPECT_EQ(op.pauses, (std::vector<std::uint64_t>{20, 50, 100, 250, 500, 1000, 2000}));
  EXPECT_TRUE(log.records().empty()) << "a failure writes no log line";
}

// EBUSY is repeated, then ENOENT at index 1 ends the run, so the third entry is unused.
TEST(Retry, FinalErrorAfterPassingOnesEndsAtOnce) {
  Scripted op{{EBUSY, ENOENT, EBUSY}};
  auto result = op.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os_error(), ENOENT);
  EXPECT_EQ(op.attempts, 2);
}

}  // namespace
}  // namespace tavik::syncsafe

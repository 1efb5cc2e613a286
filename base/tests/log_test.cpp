/*
 * Checks the log macros and the installed logger: which levels get through, what a record holds,
 * and that a second install is refused. An argument that counts its own formatting shows whether a
 * macro did the work of building a message, which the records alone cannot tell.
 */
#include <gtest/gtest.h>

#include "tavik/base/log.h"
#include "tavik/testing/captured_log.h"

namespace tavik::base {
namespace {

struct CountingArg {
  int* formatted;
};

}  // namespace
}  // namespace tavik::base

// A specialization of a fmt template cannot be declared inside tavik::base, hence the namespaces
// closed above and reopened below.
template <>
struct fmt::formatter<tavik::base::CountingArg> : fmt::formatter<int> {
  auto format(const tavik::base::CountingArg& arg, fmt::format_context& ctx) const {
    // Counts through the pointer, as the argument itself is const, and prints the new count: the
    // first formatting yields 1.
    ++*arg.formatted;
    return fmt::formatter<int>::format(*arg.formatted, ctx);
  }
};

namespace tavik::base {
namespace {

TEST(Log, NothingIsLoggedBeforeALoggerIsInstalled) {
  // The logger is shared by the whole process, so one left by an earlier test would spoil this
  // one.
  reset_logger_for_tests();
  int formatted = 0;
  TAVIK_LOG_ERROR("test", "{}", CountingArg{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_FALSE(log_enabled(LogLevel::Error));
}

TEST(Log, DisabledLevelIsNeitherFormattedNorWritten) {
  testing::CapturedLog log(LogLevel::Info);
  int formatted = 0;
  TAVIK_LOG_DEBUG("test", "{}", CountingArg{&formatted});
  TAVIK_LOG_INFO("test::inner", "value {}", CountingArg{&formatted});
  // Only the Info line was formatted; had the Debug line been too, the count would be 2 and the
  // message "value 2".
  EXPECT_EQ(formatted, 1);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Info);
  EXPECT_EQ(records[0].target, "test::inner");
  EXPECT_EQ(records[0].message, "value 1");
}

TEST(Log, SecondInstallFailsAndKeepsTheFirstLogger) {
  testing::CapturedLog log;
  std::string error;
  EXPECT_FALSE(install_logger({}, &error));
  EXPECT_EQ(error, "a logger is already installed");
  TAVIK_LOG_WARN("test", "still here");
  EXPECT_EQ(log.records().size(), 1u);
}

TEST(Log, LevelNamesAreUpperCase) {
  EXPECT_EQ(log_level_name(LogLevel::Error), "ERROR");
  EXPECT_EQ(log_level_name(LogLevel::Warn), "WARN");
  EXPECT_EQ(log_level_name(LogLevel::Info), "INFO");
  EXPECT_EQ(log_level_name(LogLevel::Debug), "DEBUG");
  EXPECT_EQ(log_level_name(LogLevel::Trace), "TRACE");
}

}  // namespace
}  // namespace tavik::base

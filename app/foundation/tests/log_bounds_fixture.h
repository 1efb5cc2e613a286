#pragma once
// The day log as the running application has it, in a temporary folder:
// init_logging with a clock, a host and a standard error of the test's
// own, and helpers to read what reached the disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tavik/foundation/logging.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/scoped_time_zone.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::foundation::log_bounds {

using tavik::testing::read_file;
using tavik::testing::ScopedTimeZone;
using namespace std::chrono;

inline constexpr std::uint64_t MIB = 1ull << 20;
inline constexpr std::string_view TODAY = "tavik-desktop-ab12-2025-03-04.log";

inline std::int64_t ms_of(sys_days date, int h, int m) {
  return duration_cast<milliseconds>(date.time_since_epoch()).count() + (h * 60 + m) * 60'000;
}
inline const std::int64_t MORNING = ms_of(std::chrono::year(2025) / 3 / 4, 8, 0);

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool has_line_ending(const std::string& text, std::string_view end) {
  return std::ranges::any_of(lines_of(text), [&](const std::string& line) { return line.ends_with(end); });
}

// The log files in the folder, bytes in all (a cut's temporary copy,
// there for the moment of the cut, is none).
inline std::uint64_t folder_bytes(const std::filesystem::path& logs) {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    // A file the day log removes meanwhile counts for none.
    std::error_code gone;
    const std::uintmax_t size = entry.file_size(gone);
    if (name.starts_with("tavik-") && name.ends_with(".log") && !gone) bytes += size;
  }
  return bytes;
}

// Every file in the folder, bytes in all: what the user sees it hold, a
// cut's copy included.
inline std::uint64_t all_files_bytes(const std::filesystem::path& logs) {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    std::error_code gone;
    const std::uintmax_t size = entry.file_size(gone);
    if (!gone) bytes += size;
  }
  return bytes;
}

// A message no other one is of a kind with: the number as letters.
inline std::string distinct(std::size_t n) {
  std::string letters;
  do {
    letters += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return letters;
}

// Whether `holds` comes true within `limit` (a generous one: the test's
// machine may be busy), looked at every 20 ms.
template <class Holds>
bool eventually(Holds holds, seconds limit = seconds(30)) {
  const auto until = steady_clock::now() + limit;
  while (steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return holds();
}

class LogBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override { base::reset_logger_for_tests(); }
  void TearDown() override { base::reset_logger_for_tests(); }

  // The options of the running application, but for the clock, the host
  // and standard error (whose lines are kept here); bounds only when given.
  LoggingOptions options(std::optional<LogFileBounds> bounds = std::nullopt) {
    LoggingOptions o;
    o.clock = [this] { return system_clock::time_point(milliseconds(m_ms.load())); };
    o.stderr_writer = [this](std::string_view line) {
      std::lock_guard lock(m_mutex);
      m_stderr_bytes += line.size() + 1;
      m_stderr.emplace_back(line);
    };
    o.host = "DESKTOP-AB12";
    o.host_given = true;
    o.forward_native_logs = false;
    if (bounds) o.bounds = *bounds;
    return o;
  }
  std::vector<std::string> stderr_lines() {
    std::lock_guard lock(m_mutex);
    return m_stderr;
  }
  std::uint64_t stderr_bytes() {
    std::lock_guard lock(m_mutex);
    return m_stderr_bytes;
  }
  std::filesystem::path logs() const { return m_dir.path() / "logs"; }
  // Old log files of `bytes` each (holes: they take no room), the first
  // written longest ago.
  std::vector<std::string> old_logs(int count, std::uint64_t bytes) {
    std::filesystem::create_directories(logs());
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(fmt::format("tavik-desktop-ab12-2025-02-{:02}.log", i + 1));
      std::ofstream(logs() / names.back()).close();
      std::filesystem::resize_file(logs() / names.back(), bytes);
      std::filesystem::last_write_time(logs() / names.back(),
                                       std::chrono::file_clock::now() - hours(count - i));
    }
    return names;
  }

  ScopedTimeZone m_tz{"UTC0"};
  tavik::testing::TempDir m_dir;
  std::atomic<std::int64_t> m_ms{MORNING};
  std::mutex m_mutex;
  std::vector<std::string> m_stderr;
  std::uint64_t m_stderr_bytes = 0;
};

}  // namespace tavik::foundation::log_bounds

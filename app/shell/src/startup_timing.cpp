#include "tavik/shell/startup_timing.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::shell {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> g_began{0};
// How long the process ran before main; -1 when unknown. Logged before
// the first phase, since the log opens after main began.
std::atomic<long long> g_before_main_ms{-1};
std::atomic<bool> g_told_before_main{false};

// The kernel's start time of this process (in clock ticks since boot) as
// milliseconds before now; none when /proc cannot tell it.
std::optional<long long> ms_since_exec() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold spaces: the fields are
  // counted from its closing parenthesis (field 2); the start time is
  // field 22.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    if (n == 22) std::from_chars(field.data(), field.data() + field.size(), start_ticks);
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (start_ticks == 0 || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
  const long long now_ms = static_cast<long long>(boot.tv_sec) * 1000 + boot.tv_nsec / 1'000'000;
  return now_ms - static_cast<long long>(start_ticks * 1000 / static_cast<unsigned long long>(ticks_per_second));
}

}  // namespace

void begin_startup_timing() {
  g_began.store(Clock::now().time_since_epoch().count());
  g_before_main_ms.store(ms_since_exec().value_or(-1));
}

void note_startup_phase(std::string_view phase) {
  const Clock::rep began = g_began.load();
  if (began == 0) return;
  const long long before_main = g_before_main_ms.load();
  if (before_main >= 0 && !g_told_before_main.exchange(true)) {
    TAVIK_LOG_INFO(log_target::TAVIK_APP, "start-up: main began {} ms after the process started", before_main);
  }
  const auto since = Clock::now() - Clock::time_point(Clock::duration(began));
  TAVIK_LOG_INFO(log_target::TAVIK_APP, "start-up: {} at {} ms", phase,
                 std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace tavik::shell

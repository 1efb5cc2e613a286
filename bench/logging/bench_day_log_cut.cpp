// How long a thread that logs waits while the day's file is cut: a steady
// stream of warnings of one kind through the application's own day log
// (init_logging with the bounds the program ships, in a temporary folder;
// standard error dropped) for TAVIK_BENCH_LOG_MIB mebibytes of lines
// (default 40: about six cuts of an 8 MiB day; TAVIK_BENCH_LOG_BOUND_MIB
// sets another bound), while a second thread
// writes a warning of its own every 5 ms. Reported: each call's time as
// the flooding thread sees it and as the second thread sees it, the
// median, the 99th and 99.9th percentiles and the longest, beside the same
// calls while no cut can happen (the first mebibyte, far below the bound:
// the ordinary write, the anchor), the longest waits as multiples of the
// ordinary write, and the day file's size at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tavik/foundation/logging.h"

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

double longest(const std::vector<double>& us) { return us.empty() ? 0.0 : *std::ranges::max_element(us); }

void report(const char* name, const std::vector<double>& us) {
  std::printf("%-26s %7zu calls  median %5.2f us  99%% %7.2f us  99.9%% %7.2f us  longest %9.2f us  over 1 ms: %zu\n",
              name, us.size(), percentile(us, 0.5), percentile(us, 0.99), percentile(us, 0.999), longest(us),
              static_cast<std::size_t>(std::ranges::count_if(us, [](double v) { return v > 1000.0; })));
}

}  // namespace

int main() {
  const int mib = std::getenv("TAVIK_BENCH_LOG_MIB") ? std::max(2, std::atoi(std::getenv("TAVIK_BENCH_LOG_MIB"))) : 40;
  char pattern[] = "/tmp/tavik-bench-log-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path logs = std::filesystem::path(pattern) / "logs";
  foundation::LoggingOptions options;
  // A day's bound of the bench's own (TAVIK_BENCH_LOG_BOUND_MIB, e.g. 1024
  // for a flood that is never cut: the same writes without a cut, to tell
  // the cut's share from the machine's).
  if (const char* bound = std::getenv("TAVIK_BENCH_LOG_BOUND_MIB")) {
    options.bounds.per_day_bytes = static_cast<std::uint64_t>(std::max(1, std::atoi(bound))) << 20;
    options.bounds.total_bytes = std::max(options.bounds.total_bytes, 2 * options.bounds.per_day_bytes);
  }
  options.forward_native_logs = false;
  options.stderr_writer = [](std::string_view) {};
  const auto today = foundation::init_logging(logs, false, options);
  if (!today) {
    std::fprintf(stderr, "no day log: %s\n", today.error().c_str());
    return 1;
  }
  const std::string message = "mcp: 64 connections are open; the idle ones make way for newcomers " + std::string(20, '.');
  const std::uint64_t line_bytes = message.size() + 48;
  const std::uint64_t lines = static_cast<std::uint64_t>(mib) << 20;
  std::vector<double> quiet;
  std::vector<double> cutting;
  std::vector<double> second;
  std::atomic<bool> flooding{true};
  std::jthread warner;
  for (std::uint64_t written = 0; written < lines; written += line_bytes) {
    if (written >= (1u << 20) && !warner.joinable()) {
      // The second thread, once the first mebibyte is written: an ordinary
      // component that logs now and then while something else floods.
      warner = std::jthread([&] {
        while (flooding.load()) {
          const auto start = Clock::now();
          TAVIK_LOG_WARN("recording", "recording: the microphone level is low ({} dB)", 42);
          second.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
    const auto start = Clock::now();
    TAVIK_LOG_WARN("mcp::server", "{}", message);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    (written < (1u << 20) ? quiet : cutting).push_back(us);
  }
  flooding = false;
  warner = {};
  foundation::settle_logging();
  const double ordinary = percentile(quiet, 0.5);
  report("ordinary write (anchor)", quiet);
  report("flood through the cuts", cutting);
  report("second thread, every 5 ms", second);
  std::printf("longest wait / ordinary write: flood %.0fx, second thread %.0fx\n", longest(cutting) / ordinary,
              longest(second) / ordinary);
  std::printf("the day file holds %ju bytes at the end (bound %s)\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(*today)),
              std::getenv("TAVIK_BENCH_LOG_BOUND_MIB") ? "the bench's own" : "8 MiB");
  tavik::base::reset_logger_for_tests();
  std::filesystem::remove_all(pattern);
  return 0;
}

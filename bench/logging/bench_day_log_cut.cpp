// How long a thread that logs waits while the day's file is cut: a steady
// stream of warnings of one kind through the application's own day log
// (init_logging with the bounds the program ships, in a temporary folder;
// standard error dropped) for TAVIK_BENCH_LOG_MIB mebibytes of lines
// (default 40: about six cuts of an 8 MiB day). Reported: each call's time
// as the logging thread sees it, its median, its 99.9th percentile and its
// longest, beside the same calls while no cut can happen (the first
// mebibyte, far below the bound), and the day file's size at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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

void report(const char* name, const std::vector<double>& us) {
  std::printf("%-17s %7zu calls  median %5.2f us  99.9%% %7.2f us  longest %9.2f us  over 1 ms: %zu\n", name,
              us.size(), percentile(us, 0.5), percentile(us, 0.999), us.empty() ? 0.0 : *std::ranges::max_element(us),
              static_cast<std::size_t>(std::ranges::count_if(us, [](double v) { return v > 1000.0; })));
}

}  // namespace

int main() {
  const int mib = std::getenv("TAVIK_BENCH_LOG_MIB") ? std::max(2, std::atoi(std::getenv("TAVIK_BENCH_LOG_MIB"))) : 40;
  char pattern[] = "/tmp/tavik-bench-log-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path logs = std::filesystem::path(pattern) / "logs";
  foundation::LoggingOptions options;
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
  for (std::uint64_t written = 0; written < lines; written += line_bytes) {
    const auto start = Clock::now();
    TAVIK_LOG_WARN("mcp::server", "{}", message);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    (written < (1u << 20) ? quiet : cutting).push_back(us);
  }
  foundation::settle_logging();
  report("below the bound", quiet);
  report("through the cuts", cutting);
  std::printf("the day file holds %ju bytes at the end (bound 8 MiB)\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(*today)));
  tavik::base::reset_logger_for_tests();
  std::filesystem::remove_all(pattern);
  return 0;
}

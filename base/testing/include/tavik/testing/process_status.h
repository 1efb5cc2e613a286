#pragma once
// A figure of this process from /proc/self/status, in KiB: "VmRSS" (resident
// now), "VmHWM" (its peak), "RssAnon", "RssFile"; 0 when it is not there.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace tavik::testing {

inline std::uint64_t status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1));
    }
  }
  return 0;
}

inline double status_mb(std::string_view key) { return static_cast<double>(status_kib(key)) / 1024.0; }

}  // namespace tavik::testing

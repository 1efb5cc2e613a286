#pragma once
// This process's threads as /proc/self/task shows them, by the kernel name
// a thread gives itself (15 bytes at most: "tavik-pairing-expiry" shows as
// "tavik-pairing-e").

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tavik::testing {

// Whether a thread of this process has the kernel name `name` now.
inline bool thread_running(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

}  // namespace tavik::testing

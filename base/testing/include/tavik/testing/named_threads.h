#pragma once
// This process's threads as /proc/self/task shows them, by the kernel name
// a thread gives itself (15 bytes at most: "tavik-pairing-expiry" shows as
// "tavik-pairing-e").

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tavik::testing {

// How many threads of this process have the kernel name `name` now.
inline int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// Whether a thread of this process has the kernel name `name` now.
inline bool thread_running(std::string_view name) { return threads_named(name) > 0; }

}  // namespace tavik::testing

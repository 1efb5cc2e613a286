#pragma once
// Counts the copies of a secret in this process's writable memory, so a
// test can tell how many places keep it. The secret is given masked (each
// byte XOR 0x5a) so the search itself adds no copy.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavik::crypto::test {

inline constexpr std::uint8_t KEY_MASK = 0x5a;

template <std::size_t N>
std::size_t copies_in_memory(const std::array<std::uint8_t, N>& masked) {
  std::ifstream maps("/proc/self/maps");
  const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) return 0;
  std::size_t found = 0;
  std::vector<std::uint8_t> block(1 << 20);
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    fields >> range >> perms;
    // Writable private memory: the heap, OpenSSL's and the test's
    // allocations. Files and the main stack are left out.
    if (perms.size() < 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
    if (line.find('/') != std::string::npos || line.find("[stack]") != std::string::npos ||
        line.find("[v") != std::string::npos) {
      continue;
    }
    const std::size_t dash = range.find('-');
    const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Blocks overlap by N - 1 bytes so no copy is missed at a boundary.
    for (std::uint64_t at = start; at < end;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
      const ssize_t got = ::pread(memory, block.data(), want, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(N)) break;
      const auto length = static_cast<std::size_t>(got);
      for (std::size_t i = 0; i + N <= length; ++i) {
        if ((block[i] ^ KEY_MASK) != masked[0]) continue;
        std::size_t j = 1;
        while (j < N && (block[i + j] ^ KEY_MASK) == masked[j]) ++j;
        if (j == N) ++found;
      }
      if (at + length >= end) break;
      at += length - (N - 1);
    }
  }
  ::close(memory);
  return found;
}

}  // namespace tavik::crypto::test

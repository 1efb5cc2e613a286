/*
 * Finds the MemAvailable line in the text of /proc/meminfo and turns its figure into bytes, giving
 * nullopt when the line is absent or has another shape.
 */
#include "tavik/platform/memory_status.h"

#include <charconv>
#include <string>

#include "tavik/base/small_file.h"

namespace tavik::platform {

std::optional<std::uint64_t> meminfo_available_bytes(std::string_view meminfo) {
  constexpr std::string_view KEY = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(KEY)) continue;
    line.remove_prefix(KEY.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    // What follows the digits must be exactly " kB", since the factor below holds for that unit
    // alone. "MemAvailable:   2048 kB" gives 2048 * 1024 = 2097152.
    if (ec != std::errc() || std::string_view(rest, line.data() + line.size()) != " kB") return std::nullopt;
    // Keeps the multiplication from wrapping round to a small figure.
    if (kib > UINT64_MAX / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> available_memory_bytes(const std::filesystem::path& proc_root) {
  const auto text = base::read_small_file(proc_root / "meminfo");
  if (!text) return std::nullopt;
  return meminfo_available_bytes(*text);
}

}  // namespace tavik::platform

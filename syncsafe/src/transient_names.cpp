/*
 * Sorts file names into passing and lasting ones by their spelling alone, without looking at the
 * disk. One parser decides what a writer's temporary is, and both the process id lookup and the
 * general transient check rest on it.
 */
#include "tavik/syncsafe/transient_names.h"

#include <algorithm>
#include <charconv>

namespace tavik::syncsafe {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The safe writer's temporaries: "<name>.tmp.<digits>.<digits>".
bool is_writer_temporary(std::string_view name) {
  // Read from the right, because the target's own name may hold dots: "a.json.tmp.41.7" yields
  // "7", then "41", then "a.json.tmp", whose last part must be "tmp".
  const std::size_t last_dot = name.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  const std::size_t middle_dot = name.rfind('.', last_dot == 0 ? 0 : last_dot - 1);
  if (middle_dot == std::string_view::npos || middle_dot == last_dot) return false;
  if (!all_digits(name.substr(last_dot + 1)) || !all_digits(name.substr(middle_dot + 1, last_dot - middle_dot - 1))) {
    return false;
  }
  const std::string_view before = name.substr(0, middle_dot);
  const std::size_t tmp_dot = before.rfind('.');
  const std::string_view tmp = tmp_dot == std::string_view::npos ? before : before.substr(tmp_dot + 1);
  return tmp == "tmp";
}

}  // namespace

std::optional<std::uint32_t> writer_temporary_pid(std::string_view name) {
  if (!is_writer_temporary(name)) return std::nullopt;
  const std::size_t last_dot = name.rfind('.');
  const std::size_t middle_dot = name.rfind('.', last_dot - 1);
  // Wants more than ".tmp" in front: ".tmp.41.7" is transient but gives no process id.
  if (name.substr(0, middle_dot).size() <= 4) return std::nullopt;
  const std::string_view digits = name.substr(middle_dot + 1, last_dot - middle_dot - 1);
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Digits beyond 32 bits, such as 4294967296, give none rather than a wrapped number.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

bool is_sync_tool_file_name(std::string_view name) {
  // Both prefixes are 11 characters long, so a bare prefix passes.
  return name.size() >= 11 && (name.starts_with(".syncthing.") || name.starts_with("~syncthing~"));
}

bool is_transient_file_name(std::string_view name) {
  if (is_writer_temporary(name)) return true;
  if (name.size() >= 4 && name.ends_with(".tmp")) return true;
  return is_sync_tool_file_name(name);
}

}  // namespace tavik::syncsafe

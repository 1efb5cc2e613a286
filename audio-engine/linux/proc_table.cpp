#include "proc_table.h"

#include <charconv>
#include <iterator>
#include <string>

#include "tavik/base/small_file.h"

namespace tavik::audio_engine::proc {
namespace {

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> pid_of(const std::string& name) { return number<std::uint32_t>(name); }

}  // namespace

std::optional<StatFields> parse_stat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Fields after the name, counted from 0: state, parent, ..., start time
  // is the 20th.
  int index = 0;
  StatFields fields;
  bool have_parent = false;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest = rest.substr(start);
    const std::size_t end = rest.find_first_of(" \n");
    const std::string_view field = rest.substr(0, end);
    if (index == 1) {
      auto parent = number<std::uint32_t>(field);
      if (!parent) return std::nullopt;
      fields.parent = *parent;
      have_parent = true;
    } else if (index == 19) {
      auto start_ticks = number<std::uint64_t>(field);
      if (!start_ticks || !have_parent) return std::nullopt;
      fields.start_ticks = *start_ticks;
      return fields;
    }
    ++index;
    if (end == std::string_view::npos) break;
    rest = rest.substr(end);
  }
  return std::nullopt;
}

std::optional<StatFields> read_stat(std::uint32_t pid, const std::filesystem::path& proc_root) {
  // The process may end at any moment of the listing: its file then reads as nothing.
  const auto text = base::read_small_file(proc_root / std::to_string(pid) / "stat");
  if (!text) return std::nullopt;
  return parse_stat(*text);
}

std::map<std::uint32_t, std::uint32_t> parent_map(const std::filesystem::path& proc_root) {
  std::map<std::uint32_t, std::uint32_t> parents;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = pid_of(it->path().filename().string());
    if (!pid) continue;
    if (auto stat = read_stat(*pid, proc_root)) parents[*pid] = stat->parent;
  }
  return parents;
}

}  // namespace tavik::audio_engine::proc

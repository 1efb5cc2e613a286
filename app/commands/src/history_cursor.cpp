#include "tavik/commands/history_cursor.h"

namespace tavik::commands {

std::optional<std::string_view> HistoryCursor::next_line() {
  if (finished) return std::nullopt;
  if (position >= text.size()) {
    finished = true;
    position = text.size();
    return std::nullopt;
  }
  const std::size_t end = text.find('\n', position);
  std::string_view line;
  if (end == std::string_view::npos) {
    line = text.substr(position);
    position = text.size();
  } else {
    line = text.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position = end + 1;
  }
  // A text that ends with a line feed has no empty line after it.
  if (position >= text.size()) finished = true;
  return line;
}

}  // namespace tavik::commands

#pragma once
// A cursor over the text of one append-only history file, handing out its
// lines one at a time. A line ends at a line feed (not part of the line),
// with one carriage return before it removed too; the bytes after the last
// line feed form a last line when there are any, so a line cut short by an
// interrupted append is still handed out (and will then fail to read).
//
// A cursor belongs to one caller; it only moves forward.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavik::commands {

struct HistoryCursor {
  std::string_view text;     // the whole file, UTF-8; must outlive the cursor
  std::size_t position = 0;  // the next unread byte
  bool finished = false;     // set once the last line has been handed out

  explicit HistoryCursor(std::string_view file_text) : text(file_text) {}

  // The next line, or none at the end (and on every call after it).
  std::optional<std::string_view> next_line();
};

}  // namespace tavik::commands

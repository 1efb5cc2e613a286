/*
 * Builds keys that compare log records by kind, shortens text at a character boundary, and parses
 * a written log line back into its parts. The functions share no state. The views that
 * whole_characters and read_day_line return point into the caller's text, which must outlive them.
 */
#include "log_kinds.h"

#include <algorithm>
#include <array>

namespace tavik::foundation {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<base::LogLevel> level_named(std::string_view name) {
  constexpr std::array LEVELS = {base::LogLevel::Error, base::LogLevel::Warn, base::LogLevel::Info,
                                 base::LogLevel::Debug, base::LogLevel::Trace};
  for (const base::LogLevel level : LEVELS) {
    if (base::log_level_name(level) == name) return level;
  }
  return std::nullopt;
}

}  // namespace

std::string log_kind(base::LogLevel level, std::string_view target, std::string_view message) {
  std::string kind(base::log_level_name(level));
  kind += ' ';
  kind += target;
  kind += ' ';
  // The limit is set after the level and target are in, so a long target takes no room from the
  // message.
  const std::size_t limit = kind.size() + KIND_MESSAGE_BYTES;
  bool in_digits = false;
  for (const char c : message) {
    if (kind.size() >= limit) break;
    if (is_digit(c)) {
      // Only the first digit of a run writes the mark: "took 125 ms" and "took 7 ms" both become
      // "took # ms".
      if (!in_digits) kind += '#';
      in_digits = true;
      continue;
    }
    in_digits = false;
    kind += c;
  }
  return kind;
}

std::string_view whole_characters(std::string_view text, std::size_t most_bytes) {
  if (text.size() <= most_bytes) return text;
  // The text is longer than most_bytes here, so text[end] exists. With a two-byte character at
  // bytes 4 and 5 and a limit of 5, end steps back to 4 and the character is left out whole.
  std::size_t end = most_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<DayLine> read_day_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  // The timestamp has no space in it; the level is padded to five.
  const std::size_t open = line.find(" [");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(open + 2);
  const std::size_t level_end = rest.find(' ');
  if (level_end == std::string_view::npos) return std::nullopt;
  const auto level = level_named(rest.substr(0, level_end));
  if (!level) return std::nullopt;
  rest.remove_prefix(level_end);
  // With nothing but spaces left, the search gives npos; std::min turns that into the full length,
  // because remove_prefix must not go past the end.
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  const std::size_t close = rest.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  return DayLine{.level = *level, .target = rest.substr(0, close), .message = rest.substr(close + 2)};
}

}  // namespace tavik::foundation

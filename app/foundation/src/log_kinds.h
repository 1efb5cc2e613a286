#pragma once
// What makes two log records "of one kind", so that a flood of one kind is
// told apart from the warnings of others: the level, the target and the
// message with every run of digits counted as one (an address, a count or
// a time does not make a new kind), cut to its first KIND_MESSAGE_BYTES.
// And the day file's line read back into those parts.
//
// Thread contract: pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/base/log.h"

namespace tavik::foundation {

inline constexpr std::size_t KIND_MESSAGE_BYTES = 160;

std::string log_kind(base::LogLevel level, std::string_view target, std::string_view message);

// The longest start of `text` of at most `most_bytes` bytes that ends
// between two UTF-8 characters.
std::string_view whole_characters(std::string_view text, std::size_t most_bytes);

struct DayLine {
  base::LogLevel level;
  std::string_view target;
  std::string_view message;
};
// "2025-03-04T09:15:02.123 [WARN  target] message", with or without its
// line feed; none for any other text.
std::optional<DayLine> read_day_line(std::string_view line);

}  // namespace tavik::foundation

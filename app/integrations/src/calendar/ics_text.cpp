#include "tavik/integrations/calendar/ics_text.h"

#include <array>
#include <charconv>
#include <limits>

namespace tavik::integrations {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_text_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Calls `piece` for every ";"-piece of the parameter text, in order.
template <class F>
void for_each_param(std::string_view params, F&& piece) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = params.find(';', start);
    piece(params.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace

std::string unfold_ics_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t') && !out.empty()) {
      if (out.back() == '\n') out.pop_back();
      out.append(piece.substr(1));
    } else {
      out.append(piece);
    }
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

std::optional<ContentLine> split_content_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view head = line.substr(0, colon);
  ContentLine out;
  out.value = line.substr(colon + 1);
  const std::size_t semi = head.find(';');
  if (semi == std::string_view::npos) {
    out.name = head;
  } else {
    out.name = head.substr(0, semi);
    out.params = head.substr(semi + 1);
  }
  return out;
}

std::optional<std::string_view> find_param(std::string_view params, std::string_view prefix) {
  std::optional<std::string_view> found;
  if (params.empty()) return found;
  for_each_param(params, [&](std::string_view piece) {
    if (piece.starts_with(prefix)) found = strip_quotes(piece.substr(prefix.size()));
  });
  return found;
}

std::optional<std::string_view> find_tzid_param(std::string_view params) {
  std::optional<std::string_view> found;
  if (params.empty()) return found;
  for_each_param(params, [&](std::string_view piece) {
    if (!found && piece.starts_with("TZID=")) found = strip_quotes(piece.substr(5));
  });
  return found;
}

std::string unescape_ics_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case ',': out.push_back(','); break;
      case ';': out.push_back(';'); break;
      case 'n':
      case 'N': out.push_back('\n'); break;
      case '\\': out.push_back('\\'); break;
      default:
        out.push_back('\\');
        out.push_back(next);
    }
  }
  return out;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_positive + 1) return std::nullopt;
  if (magnitude == max_positive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<BydayEntry> parse_byday_entry(std::string_view text) {
  static constexpr std::array<std::string_view, 7> DAYS = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  text = trim_text_blanks(text);
  if (text.size() < 2) return std::nullopt;
  const std::string_view day = text.substr(text.size() - 2);
  BydayEntry entry;
  bool known = false;
  for (std::size_t i = 0; i < DAYS.size(); ++i) {
    if (DAYS[i] == day) {
      entry.weekday = static_cast<int>(i);
      known = true;
    }
  }
  if (!known) return std::nullopt;
  const std::string_view ordinal = text.substr(0, text.size() - 2);
  if (!ordinal.empty()) {
    const auto value = parse_signed_decimal(ordinal);
    if (!value) return std::nullopt;
    entry.ordinal = *value;
    entry.has_ordinal = true;
  }
  return entry;
}

}  // namespace tavik::integrations

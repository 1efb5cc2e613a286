/*
 * Cuts a calendar content line into name, parameters and value, and reads the small value forms
 * found in them: escaped text, signed numbers, weekday names and BYDAY entries. The parameter text
 * from the split is what the two lookup functions then search. Names, parameters and values are
 * views into the caller's text, which must outlive them; unescaped text is a string of its own.
 * Input that does not fit a form yields an empty optional.
 */
#include "tavik/integrations/calendar/ics_text.h"

#include <array>
#include <charconv>
#include <limits>

#include "tavik/base/utf8.h"

namespace tavik::integrations {

namespace {

// Each end is stripped independently, so a value with only an opening quote, as the Outlook form
// in split_content_line leaves behind, also comes out bare.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Calls `piece` for every ";"-piece of the parameter text cut outside
// double quotes, in order.
template <class F>
void for_each_param(std::string_view params, F&& piece) {
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // A ";" between quotes belongs to the value: CN="A;B";ROLE=X gives two pieces, not three.
    if (params[i] == '"') quoted = !quoted;
    if (params[i] == ';' && !quoted) {
      piece(params.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece has no ";" after it and is passed on here, even when it is empty.
  piece(params.substr(start));
}

// The value of a "NAME=value" piece when its name is `name` in any case.
std::optional<std::string_view> param_value(std::string_view piece, std::string_view name) {
  // The size test comes first because it keeps the index after it in range. "CN=" passes and gives
  // an empty value.
  if (piece.size() <= name.size() || piece[name.size()] != '=') return std::nullopt;
  if (!ics_name_is(piece.substr(0, name.size()), name)) return std::nullopt;
  return strip_quotes(piece.substr(name.size() + 1));
}

}  // namespace

std::optional<ContentLine> split_content_line(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // A name holds no quotes, so the first ";" ends it; quotes stand only in
  // parameters, and a line with one there is walked from it to the first
  // ":" outside quotes.
  const std::size_t semi = line.substr(0, colon).find(';');
  bool value_in_quotes = false;
  if (semi != std::string_view::npos) {
    // Only a quote ahead of the first ":" matters. In SUMMARY;LANGUAGE=en:say "a:b" the quotes lie
    // in the value, so the first ":" stands.
    if (const std::size_t quote = line.substr(0, colon).find('"', semi); quote != std::string_view::npos) {
      std::size_t outside = std::string_view::npos;
      bool quoted = false;
      for (std::size_t i = quote; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
          outside = i;
          break;
        }
      }
      // Outlook writes the closing quote after the value,
      // TZID="W. Europe Standard Time:20200609T090000": with no ":"
      // outside quotes, the value follows the last one.
      value_in_quotes = outside == std::string_view::npos;
      // The search from the end cannot fail, since a first ":" was found above. In both cases the
      // chosen colon lies after `semi`, which keeps the parameter length below from wrapping.
      colon = value_in_quotes ? line.rfind(':') : outside;
    }
  }
  ContentLine out;
  out.value = line.substr(colon + 1);
  if (value_in_quotes && out.value.ends_with('"')) out.value.remove_suffix(1);
  if (semi == std::string_view::npos) {
    out.name = line.substr(0, colon);
  } else {
    out.name = line.substr(0, semi);
    out.params = line.substr(semi + 1, colon - semi - 1);
  }
  return out;
}

// When a parameter is repeated, the last one wins, unlike in find_tzid_param, where the first
// does.
std::optional<std::string_view> find_param(std::string_view params, std::string_view name) {
  std::optional<std::string_view> found;
  if (params.empty()) return found;
  for_each_param(params, [&](std::string_view piece) {
    if (auto value = param_value(piece, name)) found = value;
  });
  return found;
}

std::optional<std::string_view> find_tzid_param(std::string_view params) {
  std::optional<std::string_view> found;
  if (params.empty()) return found;
  for_each_param(params, [&](std::string_view piece) {
    if (!found) found = param_value(piece, "TZID");
  });
  return found;
}

// Pairs are consumed from left to right, so two backslashes followed by "n" give a backslash and
// an "n", not a line break. Unknown pairs and a lone backslash at the end are kept as written.
std::string unescape_ics_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The text up to the next backslash is copied as it is.
    const std::size_t escape = text.find('\\', i);
    // With no backslash left, the length is far too large and substr cuts it to the rest of the
    // text.
    out.append(text.substr(i, escape - i));
    if (escape == std::string_view::npos) break;
    i = escape;
    if (i + 1 == text.size()) {
      out.push_back('\\');
      break;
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
    // Checked before multiplying, as unsigned arithmetic would wrap silently and let an overlong
    // number pass as a small one.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_positive + 1) return std::nullopt;
  // The smallest value has a magnitude one above the largest positive one, so it cannot be reached
  // by negating an int64 and is returned directly.
  if (magnitude == max_positive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> parse_decimal_field(std::string_view text, std::size_t at, std::size_t width) {
  // Subtracting only after `at` is known to be in range avoids a wrap that `at + width` could
  // have. For "20200609", at 4 and width 2 read "06", giving 6.
  if (at > text.size() || width > text.size() - at) return std::nullopt;
  return parse_signed_decimal(text.substr(at, width));
}

std::optional<int> parse_weekday_name(std::string_view text) {
  static constexpr std::array<std::string_view, 7> DAYS = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  for (std::size_t i = 0; i < DAYS.size(); ++i) {
    if (ics_name_is(text, DAYS[i])) return static_cast<int>(i);
  }
  return std::nullopt;
}

// The weekday is the last two characters and whatever precedes it is the ordinal: "-1FR" gives
// weekday 5 with ordinal -1, while "MO" gives weekday 1 and leaves has_ordinal unset. The
// ordinal's range is not checked here.
std::optional<BydayEntry> parse_byday_entry(std::string_view text) {
  text = base::trim_ascii_white(text);
  if (text.size() < 2) return std::nullopt;
  const auto weekday = parse_weekday_name(text.substr(text.size() - 2));
  if (!weekday) return std::nullopt;
  BydayEntry entry;
  entry.weekday = *weekday;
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

#pragma once
// Protocol words (HTTP field names, schemes, host names, file extensions,
// device buses, hex digests) read the way their protocols do: ASCII letters
// without regard to case, every other byte as it is. std::tolower and the
// <cctype> classes follow the C locale, which the GTK shell sets from the
// desktop: in Turkish 'I' lowers to itself, and a Latin-1 desktop counts
// bytes above 0x7F as letters.
//
// Thread contract: pure.

#include <algorithm>
#include <string>
#include <string_view>

namespace tavik::base {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The text with its ASCII letters in lower (upper) case, other bytes kept.
inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}
inline std::string ascii_uppered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_upper);
  return out;
}

}  // namespace tavik::base

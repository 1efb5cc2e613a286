#pragma once
// Comparing protocol words (HTTP field names, schemes, host names) the way
// their protocols do: ASCII letters without regard to case, every other
// byte as it is.
//
// Thread contract: pure.

#include <algorithm>
#include <string_view>

namespace tavik::base {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace tavik::base

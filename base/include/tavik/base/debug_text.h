#pragma once
// The developer form of values in log lines: a text between double quotes
// with double quotes, backslashes and control characters escaped.

#include <string>
#include <string_view>

namespace tavik::base {

// "a\"b" for a"b; control characters as \n, \r, \t, \0 or \u{1b}.
std::string debug_quote(std::string_view text);

}  // namespace tavik::base

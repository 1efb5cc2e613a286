#pragma once
// The developer form of values in log lines: a text between double quotes
// with double quotes, backslashes and control characters escaped.

#include <string>
#include <string_view>
#include <vector>

namespace tavik::base {

// "a\"b" for a"b; control characters as \n, \r, \t, \0 or \u{1b}; C1
// controls and invisible format characters (zero-width, direction marks) as
// \u{85}, \u{200b} and so on.
std::string debug_quote(std::string_view text);

// ["a", "b"]: each entry quoted as above, separated by a comma and a space.
std::string debug_list(const std::vector<std::string>& entries);

}  // namespace tavik::base

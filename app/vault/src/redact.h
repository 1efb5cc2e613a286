#pragma once
// Reading errors quote the text they found ("invalid type: string \"...\"").
// Inside the vault's plaintext that text can be an API key or a token, so
// errors that leave the vault carry the kind of value found, not the value.

#include <string>

namespace tavik::vault {

// Replaces the quoted text after every `string "` with an ellipsis.
inline std::string redact_found_strings(std::string message) {
  static constexpr std::string_view MARK = "string \"";
  std::size_t at = 0;
  while ((at = message.find(MARK, at)) != std::string::npos) {
    const std::size_t begin = at + MARK.size();
    std::size_t end = begin;
    while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
    if (end > message.size()) end = message.size();
    message.replace(begin, end - begin, "...");
    at = begin + 4;
  }
  return message;
}

}  // namespace tavik::vault

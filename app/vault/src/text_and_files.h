#pragma once
// Small helpers the vault's sources share.

#include <filesystem>
#include <string_view>

namespace tavik::vault {

// Whether the path names a regular file (a link is followed); any error
// counts as no.
inline bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The text without white space at either end.
inline std::string_view trim_blank(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tavik::vault

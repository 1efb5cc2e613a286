#include "tavik/sealfile/path_identity.h"

#include <string_view>

namespace tavik::sealfile {

std::string path_identity(const std::filesystem::path& path, PathSeparators separators) {
  const std::string& text = path.native();
  auto is_separator = [&](char c) {
    return c == '/' || (separators == PathSeparators::SlashAndBackslash && c == '\\');
  };
  const bool absolute = !text.empty() && is_separator(text[0]);
  std::string out = absolute ? "/" : "";
  bool first = true;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    const std::string_view component(text.data() + start, i - start);
    if (component.empty()) continue;
    // A "." is dropped except as the first component of a relative path.
    if (component == "." && !(first && !absolute)) continue;
    if (!first) out.push_back('/');
    out.append(component);
    first = false;
  }
  // An empty path still needs an identity of its own.
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace tavik::sealfile

#include "tavik/summarize/prompt_fence.h"

#include <algorithm>
#include <array>

namespace tavik::summarize {

namespace {

constexpr std::array<std::string_view, 8> FENCE_NAMES = {"excerpt",    "question",        "transcript",
                                                         "user_notes", "tag_directives",  "style_directive",
                                                         "meeting_metadata", "segments"};

// Space, tab, line feed, form feed and carriage return; not vertical tab.
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_fence_name(std::string_view name) {
  return std::ranges::any_of(FENCE_NAMES, [&](std::string_view fence) {
    return fence.size() == name.size() &&
           std::ranges::equal(fence, name, [](char a, char b) { return a == ascii_lower(b); });
  });
}

// Where the ">" closing a fence tag that starts with "<" at `open` is, or
// npos when the "<" opens no fence tag.
std::size_t fence_tag_end(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (at < text.size() && is_tag_space(text[at])) ++at;
  if (at < text.size() && text[at] == '/') {
    ++at;
    while (at < text.size() && is_tag_space(text[at])) ++at;
  }
  const std::size_t name_start = at;
  while (at < text.size() && is_name_char(text[at])) ++at;
  // The name must be a whole fence name with something after it.
  if (at == text.size() || !is_fence_name(text.substr(name_start, at - name_start))) return std::string_view::npos;
  const std::size_t close = text.find_first_of("<>", at);
  if (close == std::string_view::npos || text[close] == '<') return std::string_view::npos;
  return close;
}

}  // namespace

std::string escape_fence_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;  // text before this is in `out`
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::size_t close = fence_tag_end(text, at);
    if (close == std::string_view::npos) {
      ++at;
      continue;
    }
    out.append(text.substr(done, at - done)).append("&lt;");
    out.append(text.substr(at + 1, close - at - 1)).append("&gt;");
    done = at = close + 1;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace tavik::summarize

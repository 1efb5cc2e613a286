/*
 * Wraps an Oniguruma regular expression: compile builds it and hands it out shared, find_all lists
 * its non-empty matches in a text, and the destructor frees it.
 */
#include <oniguruma.h>

#include <mutex>

#include "tokenizer_parts.h"

namespace tavik::embeddings::detail {

std::expected<std::shared_ptr<const Pattern>, std::string> Pattern::compile(const std::string& source) {
  // The library is set up a single time, before the first onig_new, even when several threads
  // compile at once.
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
  OnigRegex regex = nullptr;
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(source.data());
  const int rc =
      onig_new(&regex, begin, begin + source.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    return std::unexpected("bad pattern " + source + ": " + reinterpret_cast<const char*>(message));
  }
  return std::shared_ptr<const Pattern>(new Pattern(regex));
}

Pattern::~Pattern() { onig_free(static_cast<OnigRegex>(m_regex)); }

std::vector<std::pair<std::size_t, std::size_t>> Pattern::find_all(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  OnigRegion* region = onig_region_new();
  const auto* start = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = start + text.size();
  std::size_t at = 0;
  while (at <= text.size()) {
    const int found =
        onig_search(static_cast<OnigRegex>(m_regex), start, end, start + at, end, region, ONIG_OPTION_NONE);
    if (found < 0) break;
    const auto from = static_cast<std::size_t>(region->beg[0]);
    const auto to = static_cast<std::size_t>(region->end[0]);
    if (to > from) {
      out.emplace_back(from, to);
      at = to;
    } else {
      // An empty match is not recorded, but the search must still move on by a whole character or
      // it would find the same one for ever. The pattern a* on baa gives an empty match at 0, then
      // (1, 3), then an empty one at 3, which sets at to 4 and ends the loop.
      at = from + (from < text.size() ? utf8_length(static_cast<unsigned char>(text[from])) : 1);
    }
  }
  onig_region_free(region, 1);
  return out;
}

}  // namespace tavik::embeddings::detail

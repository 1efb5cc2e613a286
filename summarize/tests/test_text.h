#pragma once
// Texts the summary tests share: the golden documents, read as bytes, long
// texts made of one repeated unit, and texts grown to an estimate.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tavik/summarize/transcript_windows.h"

namespace tavik::summarize::test_text {

inline std::string golden(std::string_view name) {
  std::ifstream in(std::string(TAVIK_SUMMARIZE_GOLDEN_DIR) + "/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.append(unit);
  return out;
}

// Appends `filler` until the text is estimated at exactly `tokens` (never
// past it: a step adds at most two thirds of what is missing, and the
// estimate of ordinary characters grows by at most one per character).
inline void grow_to_estimate(std::string& text, std::uint64_t tokens, char filler = 'x') {
  for (std::uint64_t now = estimate_tokens(text); now < tokens; now = estimate_tokens(text)) {
    text.append(static_cast<std::size_t>(tokens - now) * 2, filler);
  }
}

}  // namespace tavik::summarize::test_text

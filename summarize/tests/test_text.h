#pragma once
// Texts the summary tests share: the golden documents, read as bytes, and
// long texts made of one repeated unit.

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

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

}  // namespace tavik::summarize::test_text

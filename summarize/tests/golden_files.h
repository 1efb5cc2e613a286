#pragma once
// The golden documents of this folder's tests, read as bytes.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace tavik::summarize::testing {

inline std::string golden(std::string_view name) {
  std::ifstream in(std::string(TAVIK_SUMMARIZE_GOLDEN_DIR) + "/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tavik::summarize::testing

#pragma once
// Reads a golden file of this folder's golden/ directory, byte for byte.

#include <fstream>
#include <sstream>
#include <string>

namespace tavik::foundation::testing_support {

inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(TAVIK_FOUNDATION_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace tavik::foundation::testing_support

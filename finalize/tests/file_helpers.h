#pragma once
// Small file helpers of the finalize tests: plain bytes in and out, and the
// plaintext of a session file whatever its storage.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tavik/sealfile/session_files.h"

namespace tavik::finalize::test {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string raw_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's plaintext (opened with the session's key when sealed); empty
// when it cannot be read.
inline std::string plaintext(const std::filesystem::path& path) {
  return sealfile::read_session_file_text(path).value_or(std::string());
}

inline bool is_sealed(const std::filesystem::path& path) { return raw_bytes(path).starts_with("TSS1"); }

}  // namespace tavik::finalize::test

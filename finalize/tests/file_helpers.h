#pragma once
// Small file helpers of the finalize tests: plain bytes in and out, and the
// plaintext of a session file whatever its storage.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/fault_injection.h"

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

// While it lives, a write that replaces `target` dies half way: once the
// temporary sibling is created, every write call fails, as if the process
// had been killed mid-write.
class CutWritesTo {
 public:
  explicit CutWritesTo(const std::filesystem::path& target)
      : m_faults(
            [this, target](syncsafe::FileOp op, const std::filesystem::path& path) {
              if (op == syncsafe::FileOp::Create && path.parent_path() == target.parent_path() &&
                  path.filename().string().starts_with(target.filename().string() + ".tmp")) {
                m_armed = true;
              }
              return m_armed && op == syncsafe::FileOp::WriteCall ? EIO : 0;
            },
            [](std::uint64_t) {}) {}
  bool triggered() const { return m_armed; }

 private:
  bool m_armed = false;
  syncsafe::ScopedFileFaults m_faults;
};

}  // namespace tavik::finalize::test

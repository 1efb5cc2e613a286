/*
 * Supplies fixed keys, repeatable content and predictable random bytes, so a test that seals the
 * same input twice can expect the same output. Whole-file reads and writes go through streams by
 * path, while the open helpers hand a raw descriptor to syncsafe::File. No state is shared between
 * the helpers.
 */
#pragma once
// Shared helpers of the sealed-file tests.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/random.h"
#include "tavik/crypto/secret.h"
#include "tavik/syncsafe/file.h"

namespace tavik::sealfile::test {

inline crypto::Key32 key_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> raw;
  // The sum wraps at 256: seed 250 gives 250, 1, 8. Different seeds differ in every byte.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + i * 7);
  return crypto::Key32(raw);
}

// Deterministic, non-repeating content so misplaced bytes show.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> out(size);
  // Adding 1 gives seed 0 the state 1; from state 0 the shifts below would yield only zeros.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Random bytes 0, 1, 2, ... so nonces and stream ids are fixed.
inline crypto::ScopedRandomSource counting_source() {
  // The count lives in the lambda and carries on between calls: a 4-byte request gets 0 to 3, the
  // next starts at 4. After 255 it wraps to 0.
  return crypto::ScopedRandomSource([n = std::uint8_t{0}](std::span<std::uint8_t> out) mutable {
    for (auto& b : out) b = n++;
  });
}

// Returns a view, not a copy, so the text must outlive it.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The first four bytes of a file (a sealed file's magic), as text.
inline std::string first_four(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  // The minimum keeps the range inside a shorter file: 2 bytes give a 2-character string.
  return std::string(bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, bytes.size())));
}

inline syncsafe::File open_read(const std::filesystem::path& path) {
  return syncsafe::File(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

inline syncsafe::File open_read_write(const std::filesystem::path& path) {
  return syncsafe::File(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

inline syncsafe::File create_file(const std::filesystem::path& path) {
  // An existing file is emptied but keeps its permissions; 0644, less the umask, applies only to a
  // new one.
  return syncsafe::File(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

inline std::vector<std::uint8_t> plain(const crypto::SecretBytes& bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace tavik::sealfile::test

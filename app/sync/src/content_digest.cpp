#include "tavik/sync/content_digest.h"

#include "tavik/crypto/hash.h"

namespace tavik::sync {

std::string content_digest(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (const std::uint8_t byte : crypto::sha256(bytes)) {
    out.push_back(DIGITS[byte >> 4U]);
    out.push_back(DIGITS[byte & 0x0FU]);
  }
  return out;
}

}  // namespace tavik::sync

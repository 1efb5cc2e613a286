/*
 * Renders SHA-256 digests as "sha256:" plus 64 lowercase hex digits, from bytes in one piece or
 * from a running hash.
 */
#include "tavik/sync/content_digest.h"

#include "tavik/crypto/hash.h"

namespace tavik::sync {

namespace {

std::string digest_text(const crypto::Sha256Digest& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (const std::uint8_t byte : digest) {
    // High half first: byte 0xA7 becomes "a7", and 0x05 keeps its zero as "05".
    out.push_back(DIGITS[byte >> 4U]);
    out.push_back(DIGITS[byte & 0x0FU]);
  }
  return out;
}

}  // namespace

std::string content_digest(std::span<const std::uint8_t> bytes) { return digest_text(crypto::sha256(bytes)); }

std::string ContentDigester::finish() { return digest_text(m_hash.finish()); }

}  // namespace tavik::sync

#pragma once
// The digest text the sync protocol uses for bodies and file contents, and
// the inbox for its device folder names.
//
// Thread contract: content_digest is pure and runs on any thread.

#include <cstdint>
#include <span>
#include <string>

#include "tavik/crypto/hash.h"

namespace tavik::sync {

// "sha256:" and the 64 lowercase hexadecimal digits of the bytes' SHA-256.
std::string content_digest(std::span<const std::uint8_t> bytes);

// The same digest of bytes that arrive in parts (a body read from the
// network). One owner at a time.
class ContentDigester {
 public:
  void update(std::span<const std::uint8_t> bytes) { m_hash.update(bytes); }
  // The digest of everything given; the digester starts over afterwards.
  std::string finish();

 private:
  crypto::Sha256 m_hash;
};

}  // namespace tavik::sync

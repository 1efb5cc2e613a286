#pragma once
// SHA-256, HMAC-SHA256, HKDF-SHA256 (RFC 5869) and PBKDF2-HMAC-SHA256.
//
// Thread contract: the free functions are pure and run on any thread;
// a `Sha256` has one owner at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "tavik/crypto/secret.h"

namespace tavik::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);

// Incremental SHA-256 for data that arrives in parts (files, streams).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> data);
  // The digest of everything given; the object starts over afterwards.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> m_context;
};

// HMAC-SHA256 of the data under the key. The result is a secret when the
// key is (a derived key); callers that compare MACs use constant_time_equal.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// HKDF-SHA256 (extract then expand) into `out`, at most 255 * 32 bytes.
void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key_material,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// The extract step of HKDF-SHA256 alone: HMAC-SHA256 keyed with the salt
// (32 zero bytes when it is empty) over the input key material. The result
// is the pseudorandom key that hkdf_expand takes.
Key32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key_material);

// The expand step of HKDF-SHA256 alone, for one output block: fills `out`
// (1 to 32 bytes) with the first bytes of T(1) = HMAC(prk, label || 0x01).
// The pairing handshake derives its keys this way from a pseudorandom key it
// extracted earlier.
void hkdf_expand(std::span<const std::uint8_t> pseudorandom_key, std::span<const std::uint8_t> label,
                 std::span<std::uint8_t> out);

// HKDF-SHA256 with a 32-byte output as a key.
Key32 hkdf_sha256_key(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key_material,
                      std::span<const std::uint8_t> info);

// PBKDF2-HMAC-SHA256 with `iterations` rounds (at least 1) into `out`.
void pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out);

}  // namespace tavik::crypto

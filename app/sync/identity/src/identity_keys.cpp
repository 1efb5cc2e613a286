/*
 * Turns the base64 members of a SyncIdentity into usable keys, and key bytes back into text. The
 * 32-byte secrets all pass through decode_secret_key32, which checks their length and wipes the
 * plain copy; the signing key and the vouch key both start from the same Ed25519 seed.
 */
#include "tavik/sync/identity/identity_keys.h"

#include <fmt/format.h>

#include "tavik/base/base64.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/tls_certificate.h"
#include "tavik/crypto/x25519.h"

namespace tavik::sync {

// High half of each byte first: 0xA7 gives "a7", so 16 bytes always make 32 lowercase characters.
std::string device_id_hex(std::span<const std::uint8_t, 16> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const std::uint8_t byte : bytes) {
    out.push_back(DIGITS[byte >> 4U]);
    out.push_back(DIGITS[byte & 0x0FU]);
  }
  return out;
}

vault::SecretText secret_base64(std::span<const std::uint8_t> bytes) {
  std::string text = base::base64_encode(bytes);
  vault::SecretText out(text);
  // The encoder returns an ordinary string, which would leave the secret in freed memory if it
  // were not overwritten.
  crypto::secure_zero(text.data(), text.size());
  return out;
}

std::expected<crypto::Key32, std::string> decode_secret_key32(const vault::SecretText& text, std::string_view member) {
  auto bytes = base::base64_decode(text.reveal());
  // The length is settled before the fixed 32-byte span is built, which requires it. Bytes of a
  // wrong length may still be secret, so they are wiped too, and the error names only the member.
  if (!bytes || bytes->size() != 32) {
    if (bytes) crypto::secure_zero(bytes->data(), bytes->size());
    return std::unexpected(fmt::format("sync identity: {} is not 32 bytes of base64", member));
  }
  crypto::Key32 key(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  crypto::secure_zero(bytes->data(), bytes->size());
  return key;
}

std::expected<SigningKey, std::string> signing_key(const SyncIdentity& identity) {
  auto seed = decode_secret_key32(identity.ed25519_seed_b64, "ed25519_seed_b64");
  if (!seed) return std::unexpected(seed.error());
  SigningKey key;
  key.seed = *seed;
  key.public_key = crypto::ed25519_public_key(key.seed);
  return key;
}

// The same seed always gives the same key. Changing SALT or INFO changes it, and vouches already
// on disk would then no longer verify.
std::expected<crypto::Key32, std::string> replay_vouch_key(const SyncIdentity& identity) {
  constexpr std::string_view SALT = "tavik replay guard";
  constexpr std::string_view INFO = "nonce record vouch v1";
  auto seed = decode_secret_key32(identity.ed25519_seed_b64, "ed25519_seed_b64");
  if (!seed) return std::unexpected(seed.error());
  return crypto::hkdf_sha256_key(crypto::as_bytes(SALT), seed->bytes(), crypto::as_bytes(INFO));
}

std::expected<IdentityX25519Secret, std::string> identity_x25519_secret(const SyncIdentity& identity) {
  auto secret = decode_secret_key32(identity.x25519_secret_b64, "x25519_secret_b64");
  if (!secret) return std::unexpected(secret.error());
  return IdentityX25519Secret{identity.device_id, *secret};
}

std::expected<std::string, std::string> identity_x25519_public_b64(const SyncIdentity& identity) {
  auto secret = decode_secret_key32(identity.x25519_secret_b64, "x25519_secret_b64");
  if (!secret) return std::unexpected(secret.error());
  // The X25519 function clamps the scalar as RFC 7748 prescribes.
  return base::base64_encode(crypto::x25519_public_key(*secret));
}

// The digest covers the public key, not the certificate, so a new certificate over the same key
// keeps the same value.
std::expected<std::string, std::string> identity_spki_sha256_b64(const SyncIdentity& identity) {
  auto der = base::base64_decode(identity.tls_key_der_b64.reveal());
  if (!der) return std::unexpected(std::string("sync identity: tls_key_der_b64 is not base64"));
  crypto::SecretBytes key(der->begin(), der->end());
  crypto::secure_zero(der->data(), der->size());
  auto spki = crypto::p256_spki_der(key);
  if (!spki) return std::unexpected(fmt::format("sync identity: tls_key_der_b64: {}", spki.error().message));
  return base::base64_encode(crypto::sha256(*spki));
}

// Ed25519 signatures are deterministic: the same key and message give the same text, 88 characters
// for the 64 bytes.
std::string sign_b64(const SigningKey& key, std::span<const std::uint8_t> message) {
  return base::base64_encode(crypto::ed25519_sign(key.seed, message));
}

}  // namespace tavik::sync

#pragma once
// The keys behind a SyncIdentity's members, decoded on demand: the Ed25519
// signing key, the X25519 secret and its public key, and the hash of the
// TLS key's public key info. Each decodes only what it needs. Minting never
// writes a member these cannot decode, and the file is sealed, so a failure
// here means a damaged record; it is reported as a text that names the
// member.
//
// Thread contract: pure; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/secret.h"
#include "tavik/sync/sync_identity.h"
#include "tavik/vault/secret_text.h"

namespace tavik::sync {

struct SigningKey {
  crypto::Key32 seed;  // the RFC 8032 private key
  crypto::Ed25519PublicKey public_key{};
};

struct IdentityX25519Secret {
  std::string device_id;
  crypto::Key32 secret;  // as stored: unclamped
};

std::expected<SigningKey, std::string> signing_key(const SyncIdentity& identity);
std::expected<IdentityX25519Secret, std::string> identity_x25519_secret(const SyncIdentity& identity);
// Standard base64 of the X25519 public key (44 characters).
std::expected<std::string, std::string> identity_x25519_public_b64(const SyncIdentity& identity);
// Standard base64 of the SHA-256 of the TLS key's SubjectPublicKeyInfo (44
// characters): the same as the hash of the certificate's own.
std::expected<std::string, std::string> identity_spki_sha256_b64(const SyncIdentity& identity);

// The key the replay guard's vouch for its nonce record is made with:
// HKDF-SHA256 of the signing seed, for that use alone. Only the identity
// can make it, and an identity minted anew makes another.
std::expected<crypto::Key32, std::string> replay_vouch_key(const SyncIdentity& identity);

// 32 lowercase hexadecimal digits, two per byte, first byte first.
std::string device_id_hex(std::span<const std::uint8_t, 16> bytes);

// Standard base64 of the 64-byte signature of `message`: 88 characters.
std::string sign_b64(const SigningKey& key, std::span<const std::uint8_t> message);

// Secrets to and from their base64 text, with every working copy wiped.
vault::SecretText secret_base64(std::span<const std::uint8_t> bytes);
std::expected<crypto::Key32, std::string> decode_secret_key32(const vault::SecretText& text, std::string_view member);

}  // namespace tavik::sync

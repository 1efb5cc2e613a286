#pragma once
// The X25519 key wrap that seals a short secret to a public key (session
// keys in key.json, sealed envelopes), and the derived session key of a
// folder.
//
// Wrap: an ephemeral X25519 key pair, the shared secret with the recipient,
// HKDF-SHA256 (salt: the wrap label; info: context, ephemeral public key,
// recipient public key) to an AES-256-GCM key, and AES-256-GCM with a fresh
// 12-byte nonce and empty associated data. Every intermediate secret is
// wiped.
//
// Thread contract: pure functions apart from random bytes; any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/aead.h"
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

using PublicKey = crypto::X25519PublicKey;

// Fixed labels; files written with one value can only be read with it, so
// they never change.
inline constexpr std::string_view WRAP_LABEL = "tavik-x25519-wrap";
inline constexpr std::string_view KEY_FILE_CONTEXT = "tavik-keyfile-wrap";
inline constexpr std::string_view SESSION_KEY_LABEL = "tavik-session-key-v1";
static_assert(WRAP_LABEL.size() == 17 && KEY_FILE_CONTEXT.size() == 18 && SESSION_KEY_LABEL.size() == 20);

struct WrapResult {
  std::vector<std::uint8_t> ciphertext_and_tag;
  PublicKey ephemeral_public_key;
  Nonce nonce;
};

// HKDF-SHA256(salt = wrap label, ikm = shared secret,
// info = context || ephemeral public || recipient public), 32 bytes.
crypto::Key32 derive_wrap_key(const crypto::Key32& shared_secret, std::span<const std::uint8_t> context,
                              const PublicKey& ephemeral_public_key, const PublicKey& recipient_public_key);

// What a wrap seals with: the AES-256-GCM key derived for this recipient
// and context, the ephemeral public key and the nonce that travel with it.
struct WrapKey {
  crypto::Key32 aes_key;
  PublicKey ephemeral_public_key;
  Nonce nonce;
};

// A fresh ephemeral key and nonce and the key they give. Cannot fail.
WrapKey x25519_wrap_key(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context);
// The same with the ephemeral private key and the nonce given (see
// x25519_wrap_with).
WrapKey x25519_wrap_key_with(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                             const crypto::Key32& ephemeral_private_key, const Nonce& nonce);

// Seals the plaintext to the recipient public key. Cannot fail.
WrapResult x25519_wrap(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                       std::span<const std::uint8_t> plaintext);

// The same wrap with the ephemeral private key and the nonce given instead
// of drawn, so known-answer tests can pin the exact bytes. Reusing either
// value breaks the wrap's secrecy: everything else calls the form above.
WrapResult x25519_wrap_with(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                            std::span<const std::uint8_t> plaintext, const crypto::Key32& ephemeral_private_key,
                            const Nonce& nonce);

// Opens a wrap with the recipient's private key; SealError::Auth when the
// tag does not verify or the ephemeral key gives an all-zero shared secret.
SealResult<crypto::SecretBytes> x25519_unwrap(const crypto::Key32& recipient_private_key,
                                              std::span<const std::uint8_t> context,
                                              const PublicKey& ephemeral_public_key, const Nonce& nonce,
                                              std::span<const std::uint8_t> ciphertext_and_tag);

// HKDF-SHA256(salt = session-key label, ikm = the content private key as
// stored, info = the folder name's UTF-8 bytes). Cannot fail.
crypto::Key32 derive_session_key(const crypto::Key32& content_private_key, std::string_view folder_name);

// The name a folder's derived key is computed from: its last component
// (invalid UTF-8 replaced), with ".{name}.importing" giving {name}, so the
// key survives the rename at the end of an import. SealError::Format
// "session folder has no name" for a path without a last component.
SealResult<std::string> session_folder_name(const std::filesystem::path& folder);

}  // namespace tavik::sealfile

/*
 * Wraps short secrets for an X25519 public key and derives session keys from a content key and a
 * folder name. Wrapping agrees on a secret between an ephemeral key and the recipient, turns it
 * into an AES key with HKDF and seals the plaintext. Unwrapping repeats the agreement from the
 * other side and must feed HKDF the same bytes. The functions keep no state, so the `_with`
 * variants give the same key for the same inputs.
 */
#include "tavik/sealfile/key_wrap.h"

#include <algorithm>

#include "tavik/base/utf8.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/sealfile/stream_format.h"

namespace tavik::sealfile {

crypto::Key32 derive_wrap_key(const crypto::Key32& shared_secret, std::span<const std::uint8_t> context,
                              const PublicKey& ephemeral_public_key, const PublicKey& recipient_public_key) {
  std::vector<std::uint8_t> info;
  // The two public keys take 32 bytes each, so a 10-byte context gives 74 bytes. The order is part
  // of the format: changing it makes existing wraps impossible to open.
  info.reserve(context.size() + 64);
  info.insert(info.end(), context.begin(), context.end());
  info.insert(info.end(), ephemeral_public_key.begin(), ephemeral_public_key.end());
  info.insert(info.end(), recipient_public_key.begin(), recipient_public_key.end());
  return crypto::hkdf_sha256_key(crypto::as_bytes(WRAP_LABEL), shared_secret.bytes(), info);
}

WrapKey x25519_wrap_key(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context) {
  // A new ephemeral key for each call gives each wrap its own AES key, even for the same recipient
  // and context.
  const crypto::Key32 ephemeral = crypto::random_secret<32>();
  return x25519_wrap_key_with(recipient_public_key, context, ephemeral, random_nonce());
}

// The caller must not repeat an ephemeral key and nonce for the same recipient and context with
// different plaintexts, as that would reuse an AES key with its nonce.
WrapKey x25519_wrap_key_with(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                             const crypto::Key32& ephemeral_private_key, const Nonce& nonce) {
  const PublicKey ephemeral_public_key = crypto::x25519_public_key(ephemeral_private_key);
  // A low-order recipient key gives an all-zero shared secret; the wrap
  // does not test for it (the recipient can then never open it), it only
  // must not fail.
  crypto::Key32 shared =
      crypto::x25519_shared_secret(ephemeral_private_key, recipient_public_key).value_or(crypto::Key32());
  WrapKey key{.aes_key = derive_wrap_key(shared, context, ephemeral_public_key, recipient_public_key),
              .ephemeral_public_key = ephemeral_public_key,
              .nonce = nonce};
  shared.wipe();
  return key;
}

WrapResult x25519_wrap(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                       std::span<const std::uint8_t> plaintext) {
  const crypto::Key32 ephemeral = crypto::random_secret<32>();
  return x25519_wrap_with(recipient_public_key, context, plaintext, ephemeral, random_nonce());
}

WrapResult x25519_wrap_with(const PublicKey& recipient_public_key, std::span<const std::uint8_t> context,
                            std::span<const std::uint8_t> plaintext, const crypto::Key32& ephemeral_private_key,
                            const Nonce& nonce) {
  const WrapKey key = x25519_wrap_key_with(recipient_public_key, context, ephemeral_private_key, nonce);
  WrapResult result;
  result.ephemeral_public_key = key.ephemeral_public_key;
  result.nonce = key.nonce;
  // The associated data is empty because the context already goes into the AES key: a different
  // context yields a different key, and opening fails.
  result.ciphertext_and_tag = aead_seal(key.aes_key, result.nonce, {}, plaintext);
  return result;
}

SealResult<crypto::SecretBytes> x25519_unwrap(const crypto::Key32& recipient_private_key,
                                              std::span<const std::uint8_t> context,
                                              const PublicKey& ephemeral_public_key, const Nonce& nonce,
                                              std::span<const std::uint8_t> ciphertext_and_tag) {
  auto shared = crypto::x25519_shared_secret(recipient_private_key, ephemeral_public_key);
  if (!shared) return std::unexpected(SealError::auth());
  // Computed from the private key, since derive_wrap_key needs both public keys just as the sender
  // had them.
  const PublicKey recipient_public_key = crypto::x25519_public_key(recipient_private_key);
  const crypto::Key32 aes_key = derive_wrap_key(*shared, context, ephemeral_public_key, recipient_public_key);
  return aead_open(aes_key, nonce, {}, ciphertext_and_tag);
}

crypto::Key32 derive_session_key(const crypto::Key32& content_private_key, std::string_view folder_name) {
  // Nothing random goes in, so the key can be computed again without key.json as long as the
  // content key and the exact folder name are known. Another name gives another key.
  return crypto::hkdf_sha256_key(crypto::as_bytes(SESSION_KEY_LABEL), content_private_key.bytes(),
                                 crypto::as_bytes(folder_name));
}

SealResult<std::string> session_folder_name(const std::filesystem::path& folder) {
  // The last component, ignoring trailing separators as the path's own
  // component iteration does.
  std::string last;
  for (const auto& component : folder) {
    const std::string& text = component.native();
    // For "/a/b/" the components are "/", "a", "b" and an empty one, which leaves "b". A final
    // ".." is kept, so that it is rejected below.
    if (!text.empty() && text != "/" && text != ".") last = text;
  }
  if (last.empty() || last == "..") {
    return std::unexpected(SealError::format("session folder has no name"));
  }
  std::string name = base::utf8_lossy(last);
  constexpr std::string_view SUFFIX = ".importing";
  // The minimum of 12 is the leading dot, one character of name and the 10 of the suffix.
  // ".demo.importing" has 15, and 15 - 1 - 10 leaves the 4 of "demo". The folder thus derives the
  // same key under both names.
  if (name.size() >= 12 && name.front() == '.' && name.ends_with(SUFFIX)) {
    return name.substr(1, name.size() - 1 - SUFFIX.size());
  }
  return name;
}

}  // namespace tavik::sealfile

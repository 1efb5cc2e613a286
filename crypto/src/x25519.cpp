#include "tavik/crypto/x25519.h"

#include "evp_pkey.h"
#include "fatal.h"

namespace tavik::crypto {

X25519PublicKey x25519_public_key(const Key32& private_key) {
  detail::Pkey key = detail::raw_private_key(EVP_PKEY_X25519, private_key.bytes());
  X25519PublicKey out;
  detail::raw_public_bytes(key.get(), out);
  return out;
}

std::expected<Key32, CryptoError> x25519_shared_secret(const Key32& private_key,
                                                       std::span<const std::uint8_t, 32> peer_public_key) {
  detail::Pkey own = detail::raw_private_key(EVP_PKEY_X25519, private_key.bytes());
  detail::Pkey peer = detail::raw_public_key(EVP_PKEY_X25519, peer_public_key);
  if (!peer) detail::fatal("X25519 public key set-up failed");
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) detail::fatal("X25519 context set-up failed");
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) detail::fatal("X25519 peer set-up failed");
  Key32 secret;
  std::size_t len = secret.size();
  // OpenSSL refuses to derive when the result is all zeros, which is the
  // only way a derivation between two valid 32-byte keys can fail.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != secret.size()) {
    secret.wipe();
    return std::unexpected(CryptoError{CryptoErrorKind::LowOrderPoint, "X25519 shared secret is all zeros"});
  }
  return secret;
}

}  // namespace tavik::crypto

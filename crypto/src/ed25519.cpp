/*
 * Derives Ed25519 public keys, signs and verifies through OpenSSL, building a key object from raw
 * bytes on each call. Failures while deriving or signing stop the process, while verification
 * answers false.
 */
#include "tavik/crypto/ed25519.h"

#include "evp_pkey.h"
#include "fatal.h"

namespace tavik::crypto {

Ed25519PublicKey ed25519_public_key(const Key32& seed) {
  detail::Pkey key = detail::raw_private_key(EVP_PKEY_ED25519, seed.bytes());
  Ed25519PublicKey out;
  detail::raw_public_bytes(key.get(), out);
  return out;
}

Ed25519Signature ed25519_sign(const Key32& seed, std::span<const std::uint8_t> message) {
  detail::Pkey key = detail::raw_private_key(EVP_PKEY_ED25519, seed.bytes());
  detail::MdCtx ctx(EVP_MD_CTX_new());
  // The digest stays null because Ed25519 does its own hashing and takes the whole message in one
  // call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    detail::fatal("Ed25519 signing set-up failed");
  }
  Ed25519Signature signature;
  // Goes in as the buffer's capacity and comes back as the length written, which must still be 64.
  std::size_t len = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &len, message.data(), message.size()) != 1 ||
      len != signature.size()) {
    detail::fatal("Ed25519 signing failed");
  }
  return signature;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
  detail::Pkey key = detail::raw_public_key(EVP_PKEY_ED25519, public_key);
  if (!key) return false;
  detail::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace tavik::crypto

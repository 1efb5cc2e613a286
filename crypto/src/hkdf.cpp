/*
 * Derives keys with HKDF over SHA-256. The full derivation and the expand-only step each take a
 * fresh OpenSSL context from one helper, describe their inputs in a parameter array and make a
 * single derive call, while the extract step is a plain HMAC. Extracting and then expanding gives
 * the same bytes as the full derivation for outputs of up to 32 bytes. Bad lengths and OpenSSL
 * failures go to detail::fatal, so callers get no error value.
 */
#include <array>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "fatal.h"
#include "tavik/crypto/hash.h"

namespace tavik::crypto {

namespace {
struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// OpenSSL's parameter arrays take non-const pointers for input buffers it
// only reads.
void* in(std::span<const std::uint8_t> bytes) {
  // Gives an empty span a non-null address; its size is still passed as 0, so the byte is not
  // read.
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> new_hkdf_context() {
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) detail::fatal("HKDF is not available");
  // The context holds its own reference to the algorithm, so the fetched handle may be freed on
  // return.
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) detail::fatal("HKDF context allocation failed");
  return ctx;
}

}  // namespace

void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key_material,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  // HKDF counts its 32-byte blocks in one byte, starting at 1, so 255 * 32 = 8160 bytes is the
  // longest output.
  if (out.empty() || out.size() > 255 * 32) detail::fatal("HKDF output length out of range");
  const auto ctx = new_hkdf_context();
  char digest[] = "SHA256";
  // With no mode given, OpenSSL extracts and then expands. The array only points at the digest
  // name and the caller's bytes, which must live until the derive call.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, in(input_key_material), input_key_material.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, in(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, in(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) detail::fatal("HKDF failed");
}

void hkdf_expand(std::span<const std::uint8_t> pseudorandom_key, std::span<const std::uint8_t> label,
                 std::span<std::uint8_t> out) {
  // 32 bytes is one HMAC block; 33 would need a second.
  if (out.empty() || out.size() > 32) detail::fatal("HKDF expand output length out of range");
  const auto ctx = new_hkdf_context();
  char digest[] = "SHA256";
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, in(pseudorandom_key), pseudorandom_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, in(label), label.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) detail::fatal("HKDF expand failed");
}

Key32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key_material) {
  static const std::array<std::uint8_t, 32> ZERO_SALT{};
  // HMAC pads a short key with zeros, so 32 zero bytes and an empty salt give the same result.
  Sha256Digest prk = hmac_sha256(salt.empty() ? std::span<const std::uint8_t>(ZERO_SALT) : salt, input_key_material);
  Key32 key(prk);
  secure_zero(prk.data(), prk.size());
  return key;
}

Key32 hkdf_sha256_key(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key_material,
                      std::span<const std::uint8_t> info) {
  Key32 key;
  hkdf_sha256(salt, input_key_material, info, key.bytes());
  return key;
}

}  // namespace tavik::crypto

/*
 * Builds the texts that requests and responses are signed over, and checks a request's Ed25519
 * signature. Both request builders end in one format, so a digest computed beforehand gives the
 * same text as the body itself. Fields are joined by single line feeds with none after the last,
 * and signer and verifier must build them byte for byte alike.
 */
#include "tavik/sync/identity/request_signing.h"

#include <fmt/format.h>

#include "tavik/base/base64.h"
#include "tavik/crypto/ed25519.h"

namespace tavik::sync {

std::string request_signing_text(std::string_view method, std::string_view path, std::string_view device_id,
                                 std::string_view nonce, std::span<const std::uint8_t> body) {
  return request_signing_text_of_digest(method, path, device_id, nonce, content_digest(body));
}

std::string request_signing_text_of_digest(std::string_view method, std::string_view path, std::string_view device_id,
                                           std::string_view nonce, std::string_view body_digest) {
  return fmt::format("{}\n{}\n{}\n{}\n{}", method, path, device_id, nonce, body_digest);
}

std::string response_signing_text(std::uint16_t status, std::string_view path, std::string_view nonce,
                                  std::span<const std::uint8_t> body) {
  return fmt::format("{}\n{}\n{}\n{}", status, path, nonce, content_digest(body));
}

bool verify_request_signature(std::string_view public_key_b64, std::string_view signature_b64,
                              std::span<const std::uint8_t> message) {
  const auto key = base::base64_decode(public_key_b64);
  // The size is settled before the span of fixed length 32 is made: that span does not check it
  // and would reach past a shorter key.
  if (!key || key->size() != 32) return false;
  const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
  // The strict check refuses a key that is no valid point of large order.
  const auto signature = base::base64_decode(signature_b64);
  if (!signature || signature->size() != 64) return false;
  return crypto::ed25519_verify_strict(key_bytes, message, std::span<const std::uint8_t, 64>(signature->data(), 64));
}

}  // namespace tavik::sync

#pragma once
// The texts a paired phone and this desktop sign, and the check of a
// phone's signature. A request is signed over its method, path, device id,
// nonce and body digest; a response over its status, the request's path
// and nonce and its body digest: one line feed between fields, none after
// the last.
//
// Keys and signatures travel as standard base64 with "=" padding, decoded
// strictly: no URL-safe alphabet, no unpadded text, no stray bits.
//
// Thread contract: pure; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tavik/sync/content_digest.h"

namespace tavik::sync {

std::string request_signing_text(std::string_view method, std::string_view path, std::string_view device_id,
                                 std::string_view nonce, std::span<const std::uint8_t> body);
// The same text for a body whose content digest is already known (one
// hashed as it arrived).
std::string request_signing_text_of_digest(std::string_view method, std::string_view path, std::string_view device_id,
                                           std::string_view nonce, std::string_view body_digest);
std::string response_signing_text(std::uint16_t status, std::string_view path, std::string_view nonce,
                                  std::span<const std::uint8_t> body);

// True only when the key is 32 bytes of a valid point of large order, the
// signature 64 bytes, and it verifies over `message` by the strict rule (no
// small-order R, S below the group order). Logs nothing.
bool verify_request_signature(std::string_view public_key_b64, std::string_view signature_b64,
                              std::span<const std::uint8_t> message);

}  // namespace tavik::sync

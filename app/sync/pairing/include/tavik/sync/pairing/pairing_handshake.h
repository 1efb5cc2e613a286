#pragma once
// The version-2 pairing handshake. The phone proves it knows the window's
// code without sending it: its start (POST /pair/start) carries its
// identity, an ephemeral X25519 key, a nonce and a MAC cP keyed from the
// code. The desktop checks cP, runs the ephemeral exchange, answers with
// its own identity, ephemeral key, nonce and a confirmation MAC cD over a
// transcript of both sides, and keeps a pending handshake holding the
// 32-byte pairing secret. The finish (POST /pair) names that handshake by
// its session id.
//
// Key schedule (HKDF-SHA256, HMAC-SHA256, labels in link_labels.h):
//   K_start   = HKDF(salt V2_SALT, ikm code, info START_KEY_INFO)
//   cP        = HMAC(K_start, V2_START || phone block || phone eph || phone nonce)
//   PRK       = HKDF-Extract(salt V2_SALT, code || shared secret)
//   K_confirm = HKDF-Expand(PRK, CONFIRM_KEY_INFO || SHA-256(transcript))
//   secret    = HKDF-Expand(PRK, SECRET_INFO || SHA-256(transcript))
//   cD        = HMAC(K_confirm, transcript)
//
// Thread contract: pure apart from the window they are given, which the
// caller holds under the pairing lock.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/hash.h"
#include "tavik/crypto/secret.h"
#include "tavik/json/json.h"
#include "tavik/sync/pairing/pairing_error.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/sync_identity.h"

namespace tavik::sync {

using DeviceIdBytes = std::array<std::uint8_t, 16>;
using Bytes32 = std::array<std::uint8_t, 32>;
// The certificate the client presented in the TLS handshake, if any.
using ClientCertificate = std::optional<std::span<const std::uint8_t>>;

// The body of POST /pair/start: an object (unknown members skipped) or an
// array of the seven values in this order.
struct StartRequest {
  std::uint32_t v = 0;  // must be 2
  std::string device_id;
  std::string ed25519_pub_b64;
  std::string tls_cert_der_b64;
  std::string eph_pub_b64;
  std::string nonce_b64;
  std::string cP_b64;
  bool operator==(const StartRequest&) const = default;
};
const json::Record<StartRequest>& json_record(json::Tag<StartRequest>);

inline constexpr std::size_t HANDSHAKE_RANDOM_BYTES = 80;
using HandshakeRandom = crypto::SecretArray<HANDSHAKE_RANDOM_BYTES>;

// Exactly 32 lowercase hexadecimal digits.
std::optional<DeviceIdBytes> parse_device_id(std::string_view text);
// Strict standard base64 of exactly 32 bytes.
std::optional<Bytes32> decode_key32(std::string_view text);

// device id (16) || Ed25519 key (32) || SHA-256 of the certificate (32).
std::array<std::uint8_t, 80> phone_identity_block(const DeviceIdBytes& device_id, const Bytes32& ed25519_pub,
                                                  const Bytes32& cert_sha256);
// device id, Ed25519 key, X25519 key, SPKI hash, then the name, the host
// (each after its 16-bit little-endian length) and the port.
std::vector<std::uint8_t> desktop_identity_block(const DeviceIdBytes& device_id, const Bytes32& ed25519_pub,
                                                 const Bytes32& x25519_pub, const Bytes32& spki_sha256,
                                                 std::string_view name, std::string_view host, std::uint16_t port);
std::vector<std::uint8_t> pair_transcript(std::span<const std::uint8_t> phone_block,
                                          std::span<const std::uint8_t> desktop_block, const Bytes32& phone_eph,
                                          const Bytes32& desktop_eph, const Bytes32& phone_nonce,
                                          const Bytes32& desktop_nonce);

crypto::Sha256Digest phone_start_mac(const PairingCode& code, std::span<const std::uint8_t> phone_block,
                                     const Bytes32& phone_eph, const Bytes32& phone_nonce);

struct V2Confirm {
  crypto::Key32 cd;
  crypto::Key32 pairing_secret;
};
V2Confirm derive_v2_confirm(const PairingCode& code, const crypto::Key32& shared_secret,
                            std::span<const std::uint8_t> transcript);

// The desktop's side of a start, checked in protocol order; appends the
// pending handshake and gives the StartReply bytes. `random` is 32 bytes
// of ephemeral secret, 32 of nonce and 16 of session id.
std::expected<std::string, PairingError> pair_v2_handshake(const SyncIdentity& identity, PairingWindow& window,
                                                          std::int64_t now, std::string_view body,
                                                          ClientCertificate client_certificate,
                                                          std::string_view desktop_name, std::uint16_t port,
                                                          const HandshakeRandom& random);

// Matches a finish to its pending handshake (which stays) and gives the
// handshake's pairing secret.
std::expected<crypto::Key32, PairingError> pair_v2_finish(PairingWindow& window, std::int64_t now,
                                                          std::string_view session_id, std::string_view body,
                                                          ClientCertificate client_certificate);

}  // namespace tavik::sync

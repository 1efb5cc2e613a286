#pragma once
// The link step that completes a pairing (format version 1): it checks the
// MAC of the finishing request, keyed from the pairing secret of the
// handshake, checks the phone's request, derives the phone's Bluetooth link
// material from the secret and both Ed25519 keys (a 32-byte payload key and
// a service, a wake and an address identifier), builds the phone's record,
// and writes and signs the desktop's reply.
//
// Key schedule (HKDF-SHA256, labels in link_labels.h; D the desktop's
// Ed25519 key, P the phone's):
//   K_mac       = HKDF(salt V1_SALT, ikm secret, info PAIR_MAC_INFO)
//   MAC         = HMAC(K_mac, body as received)
//   PRK         = HKDF-Extract(salt V1_SALT, secret)
//   payload key = HKDF-Expand(PRK, PAYLOAD_KEY_INFO || D || P, 32)
//   identifier  = HKDF-Expand(PRK, label || D || P, 16) as a version-4 UUID
//
// Thread contract: pure; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tavik/crypto/hash.h"
#include "tavik/crypto/secret.h"
#include "tavik/sync/pairing/pairing_error.h"
#include "tavik/sync/sync_identity.h"

namespace tavik::sync {

// A phone's name and platform as stored: white space trimmed, then cut to
// this many characters (Unicode scalar values).
inline constexpr std::size_t PHONE_NAME_CHARS = 80;
inline constexpr std::size_t PHONE_PLATFORM_CHARS = 32;

crypto::Sha256Digest v1_pair_mac(const crypto::Key32& pairing_key, std::span<const std::uint8_t> body);

struct V1LinkKeys {
  std::string service_uuid;
  std::string wake_uuid;
  std::string address_uuid;
  crypto::Key32 payload_key;
};
V1LinkKeys derive_v1_payload_keys(const crypto::Key32& pairing_key, std::span<const std::uint8_t, 32> desktop_pub,
                                  std::span<const std::uint8_t, 32> phone_pub);
// 16 bytes of HKDF-Expand as a lowercase UUID text with version 4 and the
// RFC 4122 variant.
std::string derive_ble_uuid(const crypto::Key32& prk, std::string_view info_label,
                            std::span<const std::uint8_t, 32> desktop_pub, std::span<const std::uint8_t, 32> phone_pub);

struct PairLink {
  PairedPhone phone;
  std::string reply;          // the PairReply bytes
  std::string signature_b64;  // the desktop's signature of exactly those bytes
};

// Refuses with BadMac (the MAC header is not base64 of 32 bytes, or any
// byte differs) or Malformed (the request breaks a rule); Internal when the
// desktop's own keys cannot be read. Nothing is stored here.
std::expected<PairLink, PairingError> pair_v1(const SyncIdentity& identity, const crypto::Key32& pairing_key,
                                              std::int64_t now, std::string_view body, std::string_view mac_header,
                                              std::string_view desktop_name, std::uint16_t port);

// The first `count` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace tavik::sync

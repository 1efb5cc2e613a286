#pragma once
// The three JSON records of pairing: the phone's request that finishes a
// pairing, and the desktop's two replies. The replies are written compact
// with their members in a fixed order, because the desktop signs the exact
// bytes of the version-1 reply; the member order is part of the protocol.
//
// Binary values are standard base64 with "=" padding (a 32-byte value is 44
// characters, a 16-byte value 24). The reader checks JSON shapes only: the
// pairing code checks the values themselves.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::sync {

// The body of the request that finishes a pairing.
struct PairRequest {
  std::uint32_t v = 0;  // the request format; the pairing code accepts only 1
  std::string device_id;
  std::string name;      // the phone's name as the user sees it
  std::string platform;  // the phone's platform name
  std::string ed25519_pub_b64;
  std::string tls_cert_der_b64;  // the phone's TLS certificate, DER
  bool operator==(const PairRequest&) const = default;
};

// The desktop's answer that completes a pairing; `v` is 1.
struct PairReplyV1 {
  std::uint32_t v = 1;
  std::string device_id;  // this desktop's device id from its sync identity
  std::string name;       // cut with pairing_name()
  std::string x25519_pub_b64;
  std::string phone_ed25519_pub_b64;  // the request's ed25519_pub_b64, unchanged
  std::uint16_t port = 0;
  bool operator==(const PairReplyV1&) const = default;
};

// The desktop's answer to the request that starts a pairing handshake; `v`
// is 2.
struct PairReplyV2 {
  std::uint32_t v = 2;
  std::string session_id;  // 16-byte handshake id, quoted back by the phone
  std::string device_id;
  std::string name;  // cut with pairing_name()
  std::string ed25519_pub_b64;
  std::string x25519_pub_b64;
  std::string tls_spki_sha256_b64;  // SHA-256 of the TLS certificate's public key info
  std::string host;                 // where the phone reaches the sync server
  std::uint16_t port = 0;
  std::string eph_pub_b64;  // the handshake's ephemeral X25519 public key
  std::string nonce_b64;    // the handshake's 32-byte nonce
  std::string cD_b64;       // the desktop's confirmation MAC of the handshake
  bool operator==(const PairReplyV2&) const = default;
};

const json::Record<PairRequest>& json_record(json::Tag<PairRequest>);
const json::Record<PairReplyV1>& json_record(json::Tag<PairReplyV1>);
const json::Record<PairReplyV2>& json_record(json::Tag<PairReplyV2>);

// Reads a request body: an object (unknown members dropped) or an array of
// the six values in member order. Errors end in " at line L column C".
json::Result<PairRequest> deserialize_pair_request(std::string_view body);

// The compact text of a reply, members in protocol order.
json::Result<std::string> serialize_pairing_reply_v1(const PairReplyV1& reply);
json::Result<std::string> serialize_pairing_reply_v2(const PairReplyV2& reply);

// The longest prefix of `name` of at most 255 bytes that ends on a UTF-8
// character boundary: the form in which a desktop name goes to a phone.
std::string pairing_name(std::string_view name);

}  // namespace tavik::sync

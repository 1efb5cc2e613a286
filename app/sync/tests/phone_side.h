#pragma once
// The phone's half of a pairing, for the handshake tests: a phone identity,
// its start request with the MAC cP under a given code, the check of the
// desktop's start reply (which gives the pairing secret), and the finishing
// request with its MAC. The protocol functions of the desktop that are
// pure (blocks, transcript, key schedule) serve both sides here; the phone
// simulator in tests/fixtures/phone_sim builds the same from scratch.

#include <optional>
#include <string>
#include <vector>

#include "tavik/base/base64.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/x25519.h"
#include "tavik/json/json.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/pairing/pairing_handshake.h"
#include "tavik/sync/pairing/pairing_link.h"
#include "tavik/sync/pairing_records.h"

namespace tavik::sync::test {

inline std::string b64(std::span<const std::uint8_t> bytes) { return base::base64_encode(bytes); }

struct PhoneStart {
  StartRequest request;
  crypto::Key32 eph_secret;
  Bytes32 eph_pub{};
  Bytes32 nonce{};
};

struct PhoneSide {
  DeviceIdBytes device = crypto::random_array<16>();
  crypto::Key32 seed = crypto::random_secret<32>();
  Bytes32 ed25519_pub = crypto::ed25519_public_key(seed);
  std::vector<std::uint8_t> cert = crypto::random_vector(120);  // stands in for a DER certificate

  std::string device_id() const { return device_id_hex(device); }

  std::array<std::uint8_t, 80> block() const {
    const auto digest = crypto::sha256(cert);
    return phone_identity_block(device, ed25519_pub, Bytes32(digest));
  }

  // A start under `code`; `eph_pub` replaces the phone's ephemeral key when
  // given (a low-order point).
  PhoneStart start(const PairingCode& code, std::optional<Bytes32> eph_pub = std::nullopt) const {
    PhoneStart out;
    out.eph_secret = crypto::random_secret<32>();
    out.eph_pub = eph_pub ? *eph_pub : crypto::x25519_public_key(out.eph_secret);
    out.nonce = crypto::random_array<32>();
    const auto c_p = phone_start_mac(code, block(), out.eph_pub, out.nonce);
    out.request = StartRequest{2, device_id(), b64(ed25519_pub), b64(cert), b64(out.eph_pub), b64(out.nonce),
                               b64(c_p)};
    return out;
  }

  // Checks cD as the phone does and gives the pairing secret; none when cD
  // does not verify.
  std::optional<crypto::Key32> confirm(const PairingCode& code, const PhoneStart& start,
                                       const PairReplyV2& reply) const {
    const auto device = parse_device_id(reply.device_id);
    const auto ed = decode_key32(reply.ed25519_pub_b64);
    const auto x = decode_key32(reply.x25519_pub_b64);
    const auto spki = decode_key32(reply.tls_spki_sha256_b64);
    const auto eph = decode_key32(reply.eph_pub_b64);
    const auto nonce = decode_key32(reply.nonce_b64);
    const auto c_d = decode_key32(reply.cD_b64);
    if (!device || !ed || !x || !spki || !eph || !nonce || !c_d) return std::nullopt;
    const auto desktop = desktop_identity_block(*device, *ed, *x, *spki, reply.name, reply.host, reply.port);
    const auto transcript = pair_transcript(block(), desktop, start.eph_pub, *eph, start.nonce, *nonce);
    auto shared = crypto::x25519_shared_secret(start.eph_secret, *eph);
    if (!shared) return std::nullopt;
    V2Confirm confirm = derive_v2_confirm(code, *shared, transcript);
    if (!(confirm.cd == crypto::Key32(*c_d))) return std::nullopt;
    return confirm.pairing_secret;
  }

  PairRequest pair_request() const {
    return PairRequest{1, device_id(), " Pixel 9\t", "android", b64(ed25519_pub), b64(cert)};
  }
};

inline std::string start_body(const StartRequest& request) { return json::write(request).value(); }
inline std::string finish_body(const PairRequest& request) { return json::write(request).value(); }

inline std::string pair_mac_b64(const crypto::Key32& secret, std::string_view body) {
  return b64(v1_pair_mac(secret, crypto::as_bytes(body)));
}

}  // namespace tavik::sync::test

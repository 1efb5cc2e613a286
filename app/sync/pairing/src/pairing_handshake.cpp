#include "tavik/sync/pairing/pairing_handshake.h"

#include <algorithm>

#include "tavik/base/base64.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/link_labels.h"
#include "tavik/sync/pairing_records.h"

namespace tavik::sync {

namespace {

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_u16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>((value >> 8U) & 0xFFU));
}

std::span<const std::uint8_t> label(std::string_view text) { return crypto::as_bytes(text); }

// A label followed by bytes: the HKDF infos and MAC inputs built from parts.
crypto::SecretBytes joined(std::string_view prefix, std::initializer_list<std::span<const std::uint8_t>> parts) {
  crypto::SecretBytes out(prefix.begin(), prefix.end());
  for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::ranges::equal(a, b);
}

// The desktop's three public values, read from its identity.
struct DesktopKeys {
  DeviceIdBytes device_id{};
  Bytes32 ed25519_pub{};
  Bytes32 x25519_pub{};
  Bytes32 spki_sha256{};
  std::string ed25519_pub_b64;
  std::string x25519_pub_b64;
  std::string spki_sha256_b64;
};

std::optional<DesktopKeys> desktop_keys(const SyncIdentity& identity) {
  const auto signing = signing_key(identity);
  const auto x25519 = identity_x25519_public_b64(identity);
  const auto spki = identity_spki_sha256_b64(identity);
  const auto device = parse_device_id(identity.device_id);
  if (!signing || !x25519 || !spki || !device) return std::nullopt;
  const auto x25519_bytes = decode_key32(*x25519);
  const auto spki_bytes = decode_key32(*spki);
  if (!x25519_bytes || !spki_bytes) return std::nullopt;
  return DesktopKeys{*device,
                     signing->public_key,
                     *x25519_bytes,
                     *spki_bytes,
                     base::base64_encode(signing->public_key),
                     *x25519,
                     *spki};
}

}  // namespace

const json::Record<StartRequest>& json_record(json::Tag<StartRequest>) {
  static const json::Record<StartRequest> record("StartRequest",
                                                 {
                                                     json::field<&StartRequest::v>("v"),
                                                     json::field<&StartRequest::device_id>("device_id"),
                                                     json::field<&StartRequest::ed25519_pub_b64>("ed25519_pub_b64"),
                                                     json::field<&StartRequest::tls_cert_der_b64>("tls_cert_der_b64"),
                                                     json::field<&StartRequest::eph_pub_b64>("eph_pub_b64"),
                                                     json::field<&StartRequest::nonce_b64>("nonce_b64"),
                                                     json::field<&StartRequest::cP_b64>("cP_b64"),
                                                 });
  return record;
}

std::optional<DeviceIdBytes> parse_device_id(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  DeviceIdBytes out{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

std::optional<Bytes32> decode_key32(std::string_view text) {
  const auto bytes = base::base64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Bytes32 out{};
  std::ranges::copy(*bytes, out.begin());
  return out;
}

std::array<std::uint8_t, 80> phone_identity_block(const DeviceIdBytes& device_id, const Bytes32& ed25519_pub,
                                                  const Bytes32& cert_sha256) {
  std::array<std::uint8_t, 80> block{};
  std::ranges::copy(device_id, block.begin());
  std::ranges::copy(ed25519_pub, block.begin() + 16);
  std::ranges::copy(cert_sha256, block.begin() + 48);
  return block;
}

std::vector<std::uint8_t> desktop_identity_block(const DeviceIdBytes& device_id, const Bytes32& ed25519_pub,
                                                 const Bytes32& x25519_pub, const Bytes32& spki_sha256,
                                                 std::string_view name, std::string_view host, std::uint16_t port) {
  std::vector<std::uint8_t> block;
  block.reserve(118 + name.size() + host.size());
  append(block, device_id);
  append(block, ed25519_pub);
  append(block, x25519_pub);
  append(block, spki_sha256);
  append_u16(block, name.size());
  append(block, crypto::as_bytes(name));
  append_u16(block, host.size());
  append(block, crypto::as_bytes(host));
  append_u16(block, port);
  return block;
}

std::vector<std::uint8_t> pair_transcript(std::span<const std::uint8_t> phone_block,
                                          std::span<const std::uint8_t> desktop_block, const Bytes32& phone_eph,
                                          const Bytes32& desktop_eph, const Bytes32& phone_nonce,
                                          const Bytes32& desktop_nonce) {
  std::vector<std::uint8_t> transcript;
  append(transcript, label(labels::V2_TRANSCRIPT));
  append_u16(transcript, phone_block.size());
  append(transcript, phone_block);
  append_u16(transcript, desktop_block.size());
  append(transcript, desktop_block);
  append(transcript, phone_eph);
  append(transcript, desktop_eph);
  append(transcript, phone_nonce);
  append(transcript, desktop_nonce);
  return transcript;
}

crypto::Sha256Digest phone_start_mac(const PairingCode& code, std::span<const std::uint8_t> phone_block,
                                     const Bytes32& phone_eph, const Bytes32& phone_nonce) {
  const crypto::Key32 start_key =
      crypto::hkdf_sha256_key(label(labels::V2_SALT), code.bytes(), label(labels::START_KEY_INFO));
  const crypto::SecretBytes input = joined(labels::V2_START, {phone_block, phone_eph, phone_nonce});
  return crypto::hmac_sha256(start_key.bytes(), input);
}

V2Confirm derive_v2_confirm(const PairingCode& code, const crypto::Key32& shared_secret,
                            std::span<const std::uint8_t> transcript) {
  const crypto::SecretBytes material = joined({}, {code.bytes(), shared_secret.bytes()});
  const crypto::Key32 prk = crypto::hkdf_extract(label(labels::V2_SALT), material);
  const crypto::Sha256Digest transcript_hash = crypto::sha256(transcript);

  V2Confirm out;
  crypto::Key32 confirm_key;
  crypto::hkdf_expand(prk.bytes(), joined(labels::CONFIRM_KEY_INFO, {transcript_hash}), confirm_key.bytes());
  crypto::hkdf_expand(prk.bytes(), joined(labels::SECRET_INFO, {transcript_hash}), out.pairing_secret.bytes());
  crypto::Sha256Digest cd = crypto::hmac_sha256(confirm_key.bytes(), transcript);
  out.cd = crypto::Key32(cd);
  crypto::secure_zero(cd.data(), cd.size());
  return out;
}

std::expected<std::string, PairingError> pair_v2_handshake(const SyncIdentity& identity, PairingWindow& window,
                                                          std::int64_t now, std::string_view body,
                                                          ClientCertificate client_certificate,
                                                          std::string_view desktop_name, std::uint16_t port,
                                                          const HandshakeRandom& random) {
  if (now >= window.expires_unix) return std::unexpected(PairingError::Expired);
  const auto request = json::read<StartRequest>(body);
  if (!request || request->v != 2) return std::unexpected(PairingError::Malformed);
  const auto device_id = parse_device_id(request->device_id);
  if (!device_id) return std::unexpected(PairingError::Malformed);
  const auto ed25519_pub = decode_key32(request->ed25519_pub_b64);
  if (!ed25519_pub) return std::unexpected(PairingError::Malformed);
  const auto certificate = base::base64_decode(request->tls_cert_der_b64);
  if (!certificate) return std::unexpected(PairingError::Malformed);
  const auto phone_eph = decode_key32(request->eph_pub_b64);
  const auto phone_nonce = phone_eph ? decode_key32(request->nonce_b64) : std::nullopt;
  const auto received_cp = phone_nonce ? decode_key32(request->cP_b64) : std::nullopt;
  if (!received_cp) return std::unexpected(PairingError::Malformed);

  // The certificate the phone names must be the one it showed the TLS layer.
  if (certificate->empty() || !client_certificate || !same_bytes(*certificate, *client_certificate)) {
    return std::unexpected(PairingError::CertMismatch);
  }
  const Bytes32 cert_sha256 = crypto::sha256(*certificate);
  const auto phone_block = phone_identity_block(*device_id, *ed25519_pub, cert_sha256);
  const crypto::Sha256Digest expected_cp = phone_start_mac(window.code, phone_block, *phone_eph, *phone_nonce);
  if (!crypto::constant_time_equal(expected_cp, *received_cp)) return std::unexpected(PairingError::BadKey);

  const crypto::Key32 ephemeral(random.bytes().first<32>());
  Bytes32 desktop_nonce{};
  std::ranges::copy(random.bytes().subspan<32, 32>(), desktop_nonce.begin());
  const auto session_bytes = random.bytes().subspan<64, 16>();
  const Bytes32 desktop_eph = crypto::x25519_public_key(ephemeral);
  const auto shared = crypto::x25519_shared_secret(ephemeral, *phone_eph);
  if (!shared) return std::unexpected(PairingError::BadPoint);

  const auto desktop = desktop_keys(identity);
  if (!desktop) return std::unexpected(PairingError::Internal);
  const auto desktop_block = desktop_identity_block(desktop->device_id, desktop->ed25519_pub, desktop->x25519_pub,
                                                    desktop->spki_sha256, desktop_name, window.host, port);
  const auto transcript =
      pair_transcript(phone_block, desktop_block, *phone_eph, desktop_eph, *phone_nonce, desktop_nonce);
  const V2Confirm confirm = derive_v2_confirm(window.code, *shared, transcript);

  PairReplyV2 reply;
  reply.session_id = base::base64_encode(session_bytes);
  reply.device_id = identity.device_id;
  reply.name = std::string(desktop_name);
  reply.ed25519_pub_b64 = desktop->ed25519_pub_b64;
  reply.x25519_pub_b64 = desktop->x25519_pub_b64;
  reply.tls_spki_sha256_b64 = desktop->spki_sha256_b64;
  reply.host = window.host;
  reply.port = port;
  reply.eph_pub_b64 = base::base64_encode(desktop_eph);
  reply.nonce_b64 = base::base64_encode(desktop_nonce);
  reply.cD_b64 = base::base64_encode(confirm.cd.bytes());
  auto text = serialize_pairing_reply_v2(reply);
  if (!text) return std::unexpected(PairingError::Internal);

  PendingHandshake pending;
  pending.session_id = reply.session_id;
  pending.secret = confirm.pairing_secret;
  pending.phone_ed25519_pub = *ed25519_pub;
  pending.phone_cert_sha256 = cert_sha256;
  pending.phone_device_id = *device_id;
  start_pending_handshake(window.pending, std::move(pending));
  return std::move(*text);
}

std::expected<crypto::Key32, PairingError> pair_v2_finish(PairingWindow& window, std::int64_t now,
                                                          std::string_view session_id, std::string_view body,
                                                          ClientCertificate client_certificate) {
  if (now >= window.expires_unix) return std::unexpected(PairingError::Expired);
  const PendingHandshake* handshake = find_pending_handshake(window.pending, session_id);
  if (handshake == nullptr) return std::unexpected(PairingError::Malformed);
  const auto request = deserialize_pair_request(body);
  if (!request) return std::unexpected(PairingError::Malformed);
  const auto certificate = base::base64_decode(request->tls_cert_der_b64);
  if (!certificate) return std::unexpected(PairingError::Malformed);
  const auto device_id = parse_device_id(request->device_id);
  if (!device_id) return std::unexpected(PairingError::Malformed);
  const auto ed25519_pub = decode_key32(request->ed25519_pub_b64);
  if (!ed25519_pub) return std::unexpected(PairingError::Malformed);

  // Plain comparisons: all four are public values.
  const bool same_phone = *device_id == handshake->phone_device_id && *ed25519_pub == handshake->phone_ed25519_pub &&
                          crypto::sha256(*certificate) == handshake->phone_cert_sha256 && client_certificate &&
                          same_bytes(*certificate, *client_certificate);
  if (!same_phone) return std::unexpected(PairingError::CertMismatch);
  return handshake->secret;
}

}  // namespace tavik::sync

#include "tavik/sync/pairing/pairing_link.h"

#include "tavik/base/base64.h"
#include "tavik/base/utf8.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/sync/discovery/ble_service.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/link_labels.h"
#include "tavik/sync/pairing_records.h"

namespace tavik::sync {

namespace {

constexpr std::size_t MAX_PHONE_DEVICE_ID_BYTES = 128;

std::span<const std::uint8_t> label_bytes(std::string_view text) { return crypto::as_bytes(text); }

crypto::SecretBytes info(std::string_view prefix, std::span<const std::uint8_t, 32> desktop_pub,
                         std::span<const std::uint8_t, 32> phone_pub) {
  crypto::SecretBytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), desktop_pub.begin(), desktop_pub.end());
  out.insert(out.end(), phone_pub.begin(), phone_pub.end());
  return out;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

}  // namespace

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

crypto::Sha256Digest v1_pair_mac(const crypto::Key32& pairing_key, std::span<const std::uint8_t> body) {
  const crypto::Key32 mac_key =
      crypto::hkdf_sha256_key(label_bytes(labels::V1_SALT), pairing_key.bytes(), label_bytes(labels::PAIR_MAC_INFO));
  return crypto::hmac_sha256(mac_key.bytes(), body);
}

std::string derive_ble_uuid(const crypto::Key32& prk, std::string_view info_label,
                            std::span<const std::uint8_t, 32> desktop_pub, std::span<const std::uint8_t, 32> phone_pub) {
  std::array<std::uint8_t, 16> bytes{};
  crypto::hkdf_expand(prk.bytes(), info(info_label, desktop_pub, phone_pub), bytes);
  return ble_uuid_text(bytes);
}

V1LinkKeys derive_v1_payload_keys(const crypto::Key32& pairing_key, std::span<const std::uint8_t, 32> desktop_pub,
                                  std::span<const std::uint8_t, 32> phone_pub) {
  const crypto::Key32 prk = crypto::hkdf_extract(label_bytes(labels::V1_SALT), pairing_key.bytes());
  V1LinkKeys keys;
  crypto::hkdf_expand(prk.bytes(), info(labels::PAYLOAD_KEY_INFO, desktop_pub, phone_pub), keys.payload_key.bytes());
  keys.service_uuid = derive_ble_uuid(prk, labels::SERVICE_UUID_INFO, desktop_pub, phone_pub);
  keys.wake_uuid = derive_ble_uuid(prk, labels::WAKE_UUID_INFO, desktop_pub, phone_pub);
  keys.address_uuid = derive_ble_uuid(prk, labels::ADDRESS_UUID_INFO, desktop_pub, phone_pub);
  return keys;
}

std::expected<PairLink, PairingError> pair_v1(const SyncIdentity& identity, const crypto::Key32& pairing_key,
                                              std::int64_t now, std::string_view body, std::string_view mac_header,
                                              std::string_view desktop_name, std::uint16_t port) {
  const auto received_mac = base::base64_decode(mac_header);
  if (!received_mac) return std::unexpected(PairingError::BadMac);
  const crypto::Sha256Digest mac = v1_pair_mac(pairing_key, crypto::as_bytes(body));
  if (received_mac->size() != mac.size() || !crypto::constant_time_equal(*received_mac, mac)) {
    return std::unexpected(PairingError::BadMac);
  }

  const auto request = deserialize_pair_request(body);
  if (!request || request->v != 1 || request->device_id.empty() ||
      request->device_id.size() > MAX_PHONE_DEVICE_ID_BYTES) {
    return std::unexpected(PairingError::Malformed);
  }
  const auto phone_pub = base::base64_decode(request->ed25519_pub_b64);
  if (!phone_pub || phone_pub->size() != 32 ||
      !crypto::ed25519_point_is_valid(std::span<const std::uint8_t, 32>(phone_pub->data(), 32))) {
    return std::unexpected(PairingError::Malformed);
  }
  const auto certificate = base::base64_decode(request->tls_cert_der_b64);
  if (!certificate || certificate->empty()) return std::unexpected(PairingError::Malformed);

  const auto signing = signing_key(identity);
  const auto x25519_pub = identity_x25519_public_b64(identity);
  if (!signing || !x25519_pub) return std::unexpected(PairingError::Internal);
  const V1LinkKeys keys = derive_v1_payload_keys(pairing_key, signing->public_key,
                                                 std::span<const std::uint8_t, 32>(phone_pub->data(), 32));

  PairReplyV1 reply;
  reply.device_id = identity.device_id;
  reply.name = std::string(desktop_name);
  reply.x25519_pub_b64 = *x25519_pub;
  reply.phone_ed25519_pub_b64 = request->ed25519_pub_b64;
  reply.port = port;
  auto reply_text = serialize_pairing_reply_v1(reply);
  if (!reply_text) return std::unexpected(PairingError::Internal);

  PairLink link;
  link.signature_b64 = sign_b64(*signing, crypto::as_bytes(*reply_text));
  link.reply = std::move(*reply_text);
  PairedPhone& phone = link.phone;
  phone.device_id = request->device_id;
  phone.name = std::string(first_chars(base::trim_unicode_white(request->name), PHONE_NAME_CHARS));
  phone.platform = std::string(first_chars(base::trim_unicode_white(request->platform), PHONE_PLATFORM_CHARS));
  phone.ed25519_pub_b64 = request->ed25519_pub_b64;
  phone.tls_cert_der_b64 = request->tls_cert_der_b64;
  phone.pairing_key_b64 = secret_base64(keys.payload_key.bytes());
  phone.service_uuid = keys.service_uuid;
  phone.wake_uuid = keys.wake_uuid;
  phone.address_uuid = keys.address_uuid;
  phone.paired_at_unix = now;
  return link;
}

}  // namespace tavik::sync

/*
 * Holds the JSON shapes of the pairing exchange: one request from the phone and two versions of
 * the reply. The request is parsed from a body and the replies are written compactly, while
 * pairing_name cuts a device name to a bounded length without splitting a UTF-8 character.
 */
#include "tavik/sync/pairing_records.h"

namespace tavik::sync {

namespace {

// Counted in bytes, not characters, so a name in a script with three-byte characters holds at most
// 85 of them.
constexpr std::size_t MAX_NAME_BYTES = 255;

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits alone tell them from a byte
// that starts a character.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

}  // namespace

// No member is marked defaulted, so a request must carry them all. The key and the certificate
// stay base64 text here; decoding and checking them is left to the caller.
const json::Record<PairRequest>& json_record(json::Tag<PairRequest>) {
  static const json::Record<PairRequest> record("PairRequest",
                                                {
                                                    json::field<&PairRequest::v>("v"),
                                                    json::field<&PairRequest::device_id>("device_id"),
                                                    json::field<&PairRequest::name>("name"),
                                                    json::field<&PairRequest::platform>("platform"),
                                                    json::field<&PairRequest::ed25519_pub_b64>("ed25519_pub_b64"),
                                                    json::field<&PairRequest::tls_cert_der_b64>("tls_cert_der_b64"),
                                                });
  return record;
}

const json::Record<PairReplyV1>& json_record(json::Tag<PairReplyV1>) {
  static const json::Record<PairReplyV1> record(
      "PairReplyV1", {
                         json::field<&PairReplyV1::v>("v"),
                         json::field<&PairReplyV1::device_id>("device_id"),
                         json::field<&PairReplyV1::name>("name"),
                         json::field<&PairReplyV1::x25519_pub_b64>("x25519_pub_b64"),
                         json::field<&PairReplyV1::phone_ed25519_pub_b64>("phone_ed25519_pub_b64"),
                         json::field<&PairReplyV1::port>("port"),
                     });
  return record;
}

// Unlike the first version, this reply names a session and a host and carries the desktop's
// Ed25519 key, an ephemeral key and a nonce. The member names are the wire format, so renaming one
// breaks the phones that read it.
const json::Record<PairReplyV2>& json_record(json::Tag<PairReplyV2>) {
  static const json::Record<PairReplyV2> record(
      "PairReplyV2", {
                         json::field<&PairReplyV2::v>("v"),
                         json::field<&PairReplyV2::session_id>("session_id"),
                         json::field<&PairReplyV2::device_id>("device_id"),
                         json::field<&PairReplyV2::name>("name"),
                         json::field<&PairReplyV2::ed25519_pub_b64>("ed25519_pub_b64"),
                         json::field<&PairReplyV2::x25519_pub_b64>("x25519_pub_b64"),
                         json::field<&PairReplyV2::tls_spki_sha256_b64>("tls_spki_sha256_b64"),
                         json::field<&PairReplyV2::host>("host"),
                         json::field<&PairReplyV2::port>("port"),
                         json::field<&PairReplyV2::eph_pub_b64>("eph_pub_b64"),
                         json::field<&PairReplyV2::nonce_b64>("nonce_b64"),
                         json::field<&PairReplyV2::cD_b64>("cD_b64"),
                     });
  return record;
}

json::Result<PairRequest> deserialize_pair_request(std::string_view body) { return json::read<PairRequest>(body); }

json::Result<std::string> serialize_pairing_reply_v1(const PairReplyV1& reply) {
  return json::write(reply, json::Style::Compact);
}

json::Result<std::string> serialize_pairing_reply_v2(const PairReplyV2& reply) {
  return json::write(reply, json::Style::Compact);
}

// A name of up to 255 bytes is returned unchanged. With a three-byte character at bytes 254 to
// 256, the cut starts at 255, finds a continuation byte, steps back to 254 and stops there, so 254
// bytes are kept. Since the name is longer than the limit, reading the byte at the cut stays in
// range.
std::string pairing_name(std::string_view name) {
  if (name.size() <= MAX_NAME_BYTES) return std::string(name);
  // Step back from the cut while it would split a character: the byte just
  // after the cut must start a character.
  std::size_t cut = MAX_NAME_BYTES;
  while (cut > 0 && is_continuation_byte(name[cut])) --cut;
  return std::string(name.substr(0, cut));
}

}  // namespace tavik::sync

/*
 * Builds the manifest that answers a sync, with the files wanted and the artifacts offered, and
 * reads posted tombstones. For an offer, sign_record_set takes the digest and size of the content,
 * artifact_header_text turns them into canonical JSON, and sign_artifact_header signs exactly
 * those bytes. Errors from writing the JSON pass up through each step.
 */
#include "tavik/sync/sync_manifest_records.h"

#include "tavik/base/base64.h"
#include "tavik/crypto/ed25519.h"
#include "tavik/crypto/hash.h"

namespace tavik::sync {

const json::Record<FileWant>& json_record(json::Tag<FileWant>) {
  static const json::Record<FileWant> record("FileWant", {
                                                             json::field<&FileWant::session>("session"),
                                                             json::field<&FileWant::file>("file"),
                                                         });
  return record;
}

// Carries the header twice in effect: as plain members that are easy to read, and as the signed
// text in base64. Only the latter is covered by the signature.
const json::Record<ArtifactOffer>& json_record(json::Tag<ArtifactOffer>) {
  static const json::Record<ArtifactOffer> record(
      "ArtifactOffer", {
                           json::field<&ArtifactOffer::artifact_id>("artifact_id"),
                           json::field<&ArtifactOffer::session>("session"),
                           json::field<&ArtifactOffer::name>("name"),
                           json::field<&ArtifactOffer::size>("size"),
                           json::field<&ArtifactOffer::header_b64>("header_b64"),
                           json::field<&ArtifactOffer::header_sig_b64>("header_sig_b64"),
                       });
  return record;
}

// No list is marked optional, so the manifest is written with every member present, even when
// there is nothing to exchange.
const json::Record<SyncManifest>& json_record(json::Tag<SyncManifest>) {
  static const json::Record<SyncManifest> record(
      "SyncManifest", {
                          json::field<&SyncManifest::v>("v"),
                          json::field<&SyncManifest::wants>("wants"),
                          json::field<&SyncManifest::offers>("offers"),
                          json::field<&SyncManifest::tombstones>("tombstones"),
                          json::field<&SyncManifest::profile_wants>("profile_wants"),
                          json::field<&SyncManifest::profile_offers>("profile_offers"),
                          json::field<&SyncManifest::meta_wants>("meta_wants"),
                          json::field<&SyncManifest::meta_offers>("meta_offers"),
                      });
  return record;
}

json::Result<std::string> serialize_sync_manifest(const SyncManifest& manifest) {
  return json::write(manifest, json::Style::Compact);
}

// The name of the content: "sha256:" and 64 lowercase hex digits, 71 characters in all, for empty
// content too. Equal bytes give equal ids.
std::string artifact_digest(std::span<const std::uint8_t> bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  const crypto::Sha256Digest digest = crypto::sha256(bytes);
  std::string text = "sha256:";
  text.reserve(text.size() + digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text.push_back(HEX[byte >> 4]);
    text.push_back(HEX[byte & 0x0f]);
  }
  return text;
}

json::Result<std::string> artifact_header_text(std::string_view artifact_id, std::string_view session,
                                               std::string_view name, std::uint64_t size,
                                               const json::Object& further) {
  // A generic object keeps its keys in byte order, which is the order the
  // header is signed in; further members replace base members of the same
  // name because the offering side knows better what it built.
  json::Object header;
  // The order of these calls does not matter: the text comes out as artifact_id, name, session,
  // size, v, with further keys sorted in between.
  header.insert_or_assign("v", json::Value(SYNC_PROTOCOL_VERSION));
  header.insert_or_assign("artifact_id", json::Value(artifact_id));
  header.insert_or_assign("session", json::Value(session));
  header.insert_or_assign("name", json::Value(name));
  header.insert_or_assign("size", json::Value(size));
  // Has to follow the base members, since the later assignment wins.
  for (const auto& [key, value] : further) header.insert_or_assign(key, value);
  return json::write(json::Value(std::move(header)), json::Style::Compact);
}

// The identity seed is the Ed25519 private seed. The caller must pass the id and size of the real
// content, as neither is checked here.
json::Result<ArtifactOffer> sign_artifact_header(std::string_view session, std::string_view name,
                                                 std::string_view artifact_id, std::uint64_t size,
                                                 const json::Object& further, const crypto::Key32& identity_seed) {
  ArtifactOffer offer;
  offer.artifact_id = std::string(artifact_id);
  offer.session = std::string(session);
  offer.name = std::string(name);
  offer.size = size;
  const std::string header = TRY(artifact_header_text(offer.artifact_id, session, name, offer.size, further));
  const std::span<const std::uint8_t> header_bytes(reinterpret_cast<const std::uint8_t*>(header.data()),
                                                   header.size());
  const crypto::Ed25519Signature signature = crypto::ed25519_sign(identity_seed, header_bytes);
  // Sends the very bytes that were signed, so the receiver can verify them as they are and need
  // not rebuild the JSON, where a different key order or spacing would break the signature.
  offer.header_b64 = base::base64_encode(header_bytes);
  offer.header_sig_b64 = base::base64_encode(signature);
  return offer;
}

// Id and size both describe the plain bytes, before any encryption, so a receiver can check them
// only against the decrypted content.
json::Result<ArtifactOffer> sign_record_set(std::string_view session, std::string_view name,
                                            std::span<const std::uint8_t> plain, const json::Object& further,
                                            const crypto::Key32& identity_seed) {
  return sign_artifact_header(session, name, artifact_digest(plain), plain.size(), further, identity_seed);
}

json::Result<TombstoneRecord> deserialize_tombstone_record(std::string_view body) {
  // The record layer also takes a positional array; a posted tombstone is
  // an object only.
  json::Reader reader(body);
  // Looks at the first character without consuming it, so the codec still sees the whole object.
  // An array or a bare value ends here with a type error.
  if (reader.peek() != '{') return std::unexpected(reader.invalid_type("struct TombstoneRecord"));
  TombstoneRecord record;
  TRY(json::Codec<TombstoneRecord>::read(reader, record));
  // The record is handed out only once the reader, too, accepts the end of the body.
  TRY(reader.finish());
  return record;
}

}  // namespace tavik::sync

/*
 * Decides, for one record, whether the desktop asks for the phone's copy, offers its own or does
 * neither, and builds the signed offer. offer_record compares the phone's digest with the local
 * bytes, then the inbox, then the merged index. An offer made after a merge names the phone digest
 * it was merged from, and for profile records also the ids the phone has to rewrite.
 */
#include "tavik/sync/merge/record_offers.h"

#include "tavik/crypto/secret.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sync {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string_view record_file_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::Tags:
      return "tags.json";
    case RecordKind::Contacts:
      return "contacts.json";
    case RecordKind::Voices:
      return "voices.json";
    case RecordKind::SessionMeta:
      return "meta.json";
  }
  return "meta.json";
}

// profile_hello looks up the phone's digests under these names, so they must match the keys the
// phone sends.
std::string_view record_kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::Tags:
      return "tags";
    case RecordKind::Contacts:
      return "contacts";
    case RecordKind::Voices:
      return "voices";
    case RecordKind::SessionMeta:
      return "meta";
  }
  return "meta";
}

std::optional<ArtifactOffer> build_record_offer(RecordKind kind, std::string_view scope,
                                                const std::optional<std::string>& local_bytes, const SigningKey& key,
                                                const std::optional<std::string>& merged_from, const TextMap& ids) {
  if (!local_bytes) return std::nullopt;
  json::Object extra;
  extra.emplace("built_from", json::Object{});
  // The member is present in either case: null when the offer does not follow a merge of the
  // phone's copy.
  extra.emplace("merged_from", merged_from ? json::Value(*merged_from) : json::Value(nullptr));
  if (kind != RecordKind::SessionMeta) {
    json::Object id_map;
    for (const auto& [from, to] : ids) id_map.emplace(from, to);
    extra.emplace("ids", std::move(id_map));
  }
  auto offer = sign_record_set(scope, record_file_name(kind), bytes_of(*local_bytes), extra, key.seed);
  // A failed signing gives no offer, just as a missing local record does.
  if (!offer) return std::nullopt;
  return std::move(*offer);
}

RecordAnswer offer_record(const std::filesystem::path& inbox_root, std::string_view device_id, std::string_view scope,
                          RecordKind kind, const std::optional<std::string>& local_bytes,
                          const std::optional<std::string>& phone_digest, const SigningKey& key) {
  // The phone reported no copy, so there is nothing to ask for or to have merged.
  if (!phone_digest) return {.want = false, .offer = build_record_offer(kind, scope, local_bytes, key, {}, {})};
  if (local_bytes && artifact_digest(bytes_of(*local_bytes)) == *phone_digest) return {};
  const std::string_view name = record_file_name(kind);
  // The copy already waits in the inbox. Asking again would fetch the same bytes, and an offer now
  // would lack its changes.
  if (inbox_record_matches(inbox_root, device_id, scope, name, *phone_digest)) return {};
  const std::optional<MergedIndex> merged = read_merged_index(inbox_root, device_id, scope, name);
  // Only a merge of exactly this digest counts. If the index holds A and the phone now reports B,
  // B is wanted; if it reports A again, the local record is offered with merged_from A.
  if (!merged || merged->hash != *phone_digest) return {.want = true, .offer = std::nullopt};
  return {.want = false, .offer = build_record_offer(kind, scope, local_bytes, key, *phone_digest, merged->ids)};
}

// Tags and contacts are read from the profile folder, while the voices bytes are handed in by the
// caller. Session meta gives none here because it is kept per session. A failed read counts as no
// record.
std::optional<std::string> local_record_bytes(const std::filesystem::path& profile, RecordKind kind,
                                              const std::optional<std::string>& voices_record) {
  switch (kind) {
    case RecordKind::Tags:
    case RecordKind::Contacts: {
      auto bytes = syncsafe::syncsafe_read(profile / std::string(record_file_name(kind)));
      if (!bytes) return std::nullopt;
      return std::move(*bytes);
    }
    case RecordKind::Voices:
      return voices_record;
    case RecordKind::SessionMeta:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tavik::sync

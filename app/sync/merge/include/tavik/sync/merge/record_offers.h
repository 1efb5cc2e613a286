#pragma once
// For each shared record a phone names in its hello (tags, contacts,
// voices, a session's meta), whether the desktop wants the phone's copy and
// whether it offers its own. An offer is a signed header naming the
// desktop's copy by digest and size; the bytes are fetched by that digest.
//
// Thread contract: any thread; blocking file reads; no locks (every file
// read here is replaced whole by rename).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/merge/retired_ids.h"
#include "tavik/sync/sync_manifest_records.h"

namespace tavik::sync {

// "tags.json", "contacts.json", "voices.json", "meta.json".
std::string_view record_file_name(RecordKind kind);
// "tags", "contacts", "voices", "meta".
std::string_view record_kind_name(RecordKind kind);

struct RecordAnswer {
  bool want = false;
  std::optional<ArtifactOffer> offer;
};

// The offer of the desktop's copy, none without bytes. Its header carries
// "built_from" {}, "merged_from" (the phone's digest the copy merged, or
// null) and, for every kind but a session's meta, "ids" (the phone ids the
// merge folded away).
std::optional<ArtifactOffer> build_record_offer(RecordKind kind, std::string_view scope,
                                                const std::optional<std::string>& local_bytes, const SigningKey& key,
                                                const std::optional<std::string>& merged_from, const TextMap& ids);

// The decision for one record: the phone lacks it (offer ours), both hold
// the same, its copy waits in the inbox, or the merged index says whether
// the desktop merged exactly this copy already.
RecordAnswer offer_record(const std::filesystem::path& inbox_root, std::string_view device_id, std::string_view scope,
                          RecordKind kind, const std::optional<std::string>& local_bytes,
                          const std::optional<std::string>& phone_digest, const SigningKey& key);

// The desktop's current bytes of a profile record: tags.json and
// contacts.json as stored, the voices record as given; none for a meta.
std::optional<std::string> local_record_bytes(const std::filesystem::path& profile, RecordKind kind,
                                              const std::optional<std::string>& voices_record);

}  // namespace tavik::sync

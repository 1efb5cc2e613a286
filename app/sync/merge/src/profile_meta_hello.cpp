/*
 * Answers a phone's hello by comparing the digests it reports with the desktop's own records, and
 * finds a record again by its digest. profile_hello covers tags, contacts and voices, and
 * session_meta_records covers the meta.json of one session; both gather the local bytes and leave
 * the choice between asking and offering to offer_record. find_record_by_digest searches the same
 * records as they are now, so a digest of content that has since changed finds nothing.
 */
#include "tavik/sync/merge/profile_meta_hello.h"

#include <array>

#include "log_targets.h"
#include "tavik/base/debug_text.h"
#include "tavik/base/log.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_layout.h"

namespace tavik::sync {

namespace {

// Session meta is left out because it belongs to a session, not to the profile. Wants, offers and
// the digest search follow this order.
constexpr std::array<RecordKind, 3> PROFILE_KINDS = {RecordKind::Tags, RecordKind::Contacts, RecordKind::Voices};

std::string digest_of(std::string_view bytes) {
  return artifact_digest({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A read that fails looks the same to callers as a file that is not there.
std::optional<std::string> session_meta_bytes(const std::filesystem::path& folder) {
  auto bytes = sealfile::read_session_file_bytes(folder / "meta.json");
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

ProfileHelloAnswer profile_hello(const std::filesystem::path& inbox_root, std::string_view device_id,
                                 const std::filesystem::path& profile, const TextMap& phone_digests,
                                 const std::optional<std::string>& voices_record, const SigningKey& key) {
  ProfileHelloAnswer answer;
  for (const RecordKind kind : PROFILE_KINDS) {
    const std::optional<std::string> local = local_record_bytes(profile, kind, voices_record);
    std::optional<std::string> phone;
    // A kind the phone did not name leaves its digest empty, which makes offer_record offer the
    // local record, if there is one, and ask for nothing.
    if (auto found = phone_digests.find(std::string(record_kind_name(kind))); found != phone_digests.end()) {
      phone = found->second;
    }
    RecordAnswer record = offer_record(inbox_root, device_id, PROFILE_SESSION, kind, local, phone, key);
    if (record.want) answer.wants.emplace_back(record_file_name(kind));
    if (record.offer) answer.offers.push_back(std::move(*record.offer));
  }
  // The lists below serve the log line alone, so they are built only when it will be written.
  if (base::log_enabled(base::LogLevel::Info)) {
    std::vector<std::string> kinds;
    for (const auto& [name, digest] : phone_digests) kinds.push_back(name);
    std::vector<std::string> offers;
    for (const ArtifactOffer& offer : answer.offers) offers.push_back(offer.name + " " + offer.artifact_id);
    TAVIK_LOG_INFO(log_target::RECORDS, "sync: profile hello — phone {}, wants {}, offers {}", base::debug_list(kinds),
                   base::debug_list(answer.wants), base::debug_list(offers));
  }
  return answer;
}

MetaHelloAnswer session_meta_records(const std::filesystem::path& inbox_root,
                                     const std::filesystem::path& sessions_folder, const OriginMap& origins,
                                     std::string_view device_id, std::string_view phone_session,
                                     const std::optional<std::string>& phone_digest, const SigningKey& key) {
  // A scope that is not a session id gets an empty answer before it is used for any lookup.
  if (!is_session_id(phone_session)) return {};
  std::optional<std::string> local;
  // Without a linked library session the local bytes stay empty: the phone's copy can still be
  // wanted, but nothing can be offered.
  if (auto library = linked_library_session(sessions_folder, origins, device_id, phone_session)) {
    local = session_meta_bytes(sessions_folder / *library);
  }
  RecordAnswer record =
      offer_record(inbox_root, device_id, phone_session, RecordKind::SessionMeta, local, phone_digest, key);
  MetaHelloAnswer answer;
  // The want names the phone's session id, unlike the profile wants, which name files.
  if (record.want) answer.want = std::string(phone_session);
  answer.offer = std::move(record.offer);
  return answer;
}

std::optional<std::string> find_record_by_digest(const std::filesystem::path& inbox_root,
                                                 const std::filesystem::path& sessions_folder,
                                                 std::string_view device_id,
                                                 const std::optional<std::string>& voices_record,
                                                 std::string_view digest) {
  if (sessions_folder.has_parent_path()) {
    const std::filesystem::path profile = sessions_folder.parent_path();
    for (const RecordKind kind : PROFILE_KINDS) {
      auto bytes = local_record_bytes(profile, kind, voices_record);
      if (bytes && digest_of(*bytes) == digest) return bytes;
    }
  }
  // Only sessions listed as imported from this device are searched, so a digest of another
  // session's meta finds nothing.
  for (const std::string& library : list_device_imported(inbox_root, device_id)) {
    auto bytes = session_meta_bytes(sessions_folder / library);
    if (bytes && digest_of(*bytes) == digest) return bytes;
  }
  return std::nullopt;
}

}  // namespace tavik::sync

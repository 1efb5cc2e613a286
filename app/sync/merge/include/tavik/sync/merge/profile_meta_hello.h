#pragma once
// The record side of a phone's hello: which profile record sets (tags,
// contacts, voices) and which sessions' meta records the desktop wants
// from the phone and offers to it, and the desktop record a phone fetches
// by its digest.
//
// Only the requesting phone's own imported sessions are answered or
// served: a session's meta is taken from the library session the origin
// map links to the phone session, or from the folder named like it when
// that folder's manifest names this phone as its origin.
//
// Thread contract: the hello's request worker; blocking file reads; no
// locks of its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/merge/record_offers.h"

namespace tavik::sync {

struct ProfileHelloAnswer {
  std::vector<std::string> wants;  // "tags.json", "contacts.json", "voices.json"
  std::vector<ArtifactOffer> offers;
};

// Tags, contacts and voices in that order, each through offer_record with
// the scope "profile". Logs the phone's kinds, the wants and the offers.
ProfileHelloAnswer profile_hello(const std::filesystem::path& inbox_root, std::string_view device_id,
                                 const std::filesystem::path& profile, const TextMap& phone_digests,
                                 const std::optional<std::string>& voices_record, const SigningKey& key);

struct MetaHelloAnswer {
  std::optional<std::string> want;  // the phone session id
  std::optional<ArtifactOffer> offer;
};

// Nothing for an id that is no phone session id.
MetaHelloAnswer session_meta_records(const std::filesystem::path& inbox_root,
                                     const std::filesystem::path& sessions_folder, const OriginMap& origins,
                                     std::string_view device_id, std::string_view phone_session,
                                     const std::optional<std::string>& phone_digest, const SigningKey& key);

// The profile's tags.json, contacts.json, the voices record, then the
// meta.json of each session imported from this device, first match wins.
std::optional<std::string> find_record_by_digest(const std::filesystem::path& inbox_root,
                                                 const std::filesystem::path& sessions_folder,
                                                 std::string_view device_id,
                                                 const std::optional<std::string>& voices_record,
                                                 std::string_view digest);

}  // namespace tavik::sync

#pragma once
// The finished results a phone may fetch for its imported sessions, the
// library session's summary.json and notes.md: offered in a hello as
// signed headers and fetched by the digest of their plaintext.
//
// A process-wide cache keeps each file's digest while its last-write time
// and length stay the same, so repeated hellos do not open and digest
// sealed files again. An entry made less than 2 seconds after the file's
// last write is never answered from, since the file may still have been
// changing. The cache holds at most 4,096 entries and is emptied when full.
//
// Thread contract: any thread; blocking file reads; the cache's lock is
// never held while a file is read or digested.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/inbox/library_origin.h"
#include "tavik/sync/sync_manifest_records.h"

namespace tavik::sync {

inline constexpr std::size_t ARTIFACT_CACHE_LIMIT = 4096;
// The largest notes.md offered, in bytes.
inline constexpr std::uint64_t MAX_OFFERED_NOTES_BYTES = 262'144;

struct ArtifactInfo {
  std::string digest;  // of the plaintext: the artifact id
  bool offerable = false;
  std::uint64_t size = 0;  // plaintext length
};

// None when the file's metadata or plaintext cannot be read. "notes.md"
// is offerable when at most 262,144 bytes of valid UTF-8, any other name
// when it is a summary document of version 2.
std::optional<ArtifactInfo> artifact_info(const std::filesystem::path& path);

// The offers of one fully synced phone session's artifacts that the phone
// does not hold yet, summary.json first; the summary's header names the
// manifest, speakers and transcript digests of the import it was built
// from.
std::vector<ArtifactOffer> session_offers(const std::filesystem::path& inbox_root,
                                          const std::filesystem::path& sessions_folder, const OriginMap& origins,
                                          std::string_view device_id, std::string_view phone_session,
                                          const std::vector<std::string>& phone_artifacts, const SigningKey& key);

// The bytes whose digest is `artifact_id`: a profile record set or the
// meta of a session imported from this device, else the summary.json or
// notes.md of such a session. Another phone's sessions are never served.
std::optional<std::string> read_artifact(const std::filesystem::path& inbox_root,
                                         const std::filesystem::path& sessions_folder, std::string_view device_id,
                                         const std::optional<std::string>& voices_record,
                                         std::string_view artifact_id);

// For tests: the number of cached entries, and emptying the cache.
std::size_t artifact_cache_size();
void clear_artifact_cache();

}  // namespace tavik::sync

/*
 * Describes a session's finished result files, signs offers of them for a phone and hands out
 * their text by digest. Both session_offers and read_artifact go through artifact_info, which
 * keeps digests in one process-wide cache so that an unchanged file is not read and hashed again
 * for each hello. The cache's mutex guards lookups and changes of the map alone; files are read
 * and hashed outside it, so two threads may do the same work at once and the later entry stays.
 */
#include "tavik/sync/exchange/artifacts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>

#include "tavik/base/utf8.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/summarize/summary_reading.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/merge/profile_meta_hello.h"

namespace tavik::sync {

namespace {

// Each name is both the file's name in the library session's folder and the name signed into the
// offer's header.
constexpr std::array<std::string_view, 2> ARTIFACT_NAMES = {"summary.json", "notes.md"};
constexpr auto SETTLE_TIME = std::chrono::seconds(2);

// `length` is what the file system reports and is compared on lookup; `size` counts the bytes the
// session file reader returned and is what an offer states. The two need not be equal.
struct CacheEntry {
  std::string digest;
  std::filesystem::file_time_type modified;
  std::uintmax_t length = 0;
  std::uint64_t size = 0;
  bool settled = false;
  bool offerable = false;
};

struct ArtifactCache {
  std::mutex lock;
  // std::filesystem::path compares component by component.
  std::map<std::filesystem::path, CacheEntry> entries;
};

ArtifactCache& cache() {
  static ArtifactCache instance;
  return instance;
}

// Anything but notes.md is judged as summary JSON, so another entry in ARTIFACT_NAMES needs a
// branch of its own here.
bool offerable(const std::filesystem::path& path, std::string_view plain) {
  if (path.filename() == "notes.md") return plain.size() <= MAX_OFFERED_NOTES_BYTES && base::is_valid_utf8(plain);
  return summarize::summary_json_is_v2(plain);
}

void forget(const std::filesystem::path& path) {
  ArtifactCache& shared = cache();
  std::lock_guard guard(shared.lock);
  shared.entries.erase(path);
}

}  // namespace

// The time and length are taken before the content is read. If the file changes during the read,
// the entry carries the older stamps and the next call finds them different and reads again.
std::optional<ArtifactInfo> artifact_info(const std::filesystem::path& path) {
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto length = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  ArtifactCache& shared = cache();
  {
    std::lock_guard guard(shared.lock);
    const auto found = shared.entries.find(path);
    if (found != shared.entries.end() && found->second.settled && found->second.modified == modified &&
        found->second.length == length) {
      return ArtifactInfo{found->second.digest, found->second.offerable, found->second.size};
    }
  }
  // Two writes in quick succession can leave the same time stamp and length, so an entry is reused
  // only if the file was at least SETTLE_TIME old when read. A file modified at 10.0 s and read at
  // 11.5 s is hashed again next time; read at 12.0 s it is settled. A modification time in the
  // future does not settle.
  const auto now = std::filesystem::file_time_type::clock::now();
  auto plain = sealfile::read_session_file_bytes(path);
  if (!plain) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  CacheEntry entry{.digest = content_digest(*plain),
                   .modified = modified,
                   .length = length,
                   .size = plain->size(),
                   .settled = now >= modified && now - modified >= SETTLE_TIME,
                   .offerable = offerable(path, text)};
  ArtifactInfo info{entry.digest, entry.offerable, entry.size};
  {
    std::lock_guard guard(shared.lock);
    // A full cache is emptied whole instead of evicting single entries; the cost is only that
    // files are hashed again.
    if (shared.entries.size() >= ARTIFACT_CACHE_LIMIT) shared.entries.clear();
    shared.entries.insert_or_assign(path, std::move(entry));
  }
  return info;
}

std::vector<ArtifactOffer> session_offers(const std::filesystem::path& inbox_root,
                                          const std::filesystem::path& sessions_folder, const OriginMap& origins,
                                          std::string_view device_id, std::string_view phone_session,
                                          const std::vector<std::string>& phone_artifacts, const SigningKey& key) {
  std::vector<ArtifactOffer> offers;
  // The id becomes part of a path below when no library session is linked to it, so a malformed
  // one ends here.
  if (!is_session_id(phone_session)) return offers;
  const std::string library = nested_map_get(origins, device_id, phone_session);
  json::Object built_from;
  if (auto marker = read_imported_marker(inbox_root, device_id, library)) {
    for (const std::string_view name : {"manifest", "speakers", "transcript"}) {
      if (auto found = marker->find(std::string(name)); found != marker->end()) {
        built_from.emplace(std::string(name), found->second);
      }
    }
  }
  for (const std::string_view name : ARTIFACT_NAMES) {
    const std::filesystem::path path = sessions_folder / library / std::string(name);
    const auto info = artifact_info(path);
    if (!info || !info->offerable) continue;
    if (std::find(phone_artifacts.begin(), phone_artifacts.end(), info->digest) != phone_artifacts.end()) continue;
    json::Object further;
    // The built_from member is present for notes too, as an empty object; a summary carries the
    // marker's digests of the inputs it names.
    further.emplace("built_from", name == "summary.json" ? built_from : json::Object{});
    auto offer = sign_artifact_header(phone_session, name, info->digest, info->size, further, key.seed);
    if (offer) offers.push_back(std::move(*offer));
  }
  return offers;
}

std::optional<std::string> read_artifact(const std::filesystem::path& inbox_root,
                                         const std::filesystem::path& sessions_folder, std::string_view device_id,
                                         const std::optional<std::string>& voices_record,
                                         std::string_view artifact_id) {
  if (auto record = find_record_by_digest(inbox_root, sessions_folder, device_id, voices_record, artifact_id)) {
    return record;
  }
  // Only sessions imported from the asking device are searched, so a digest found in another
  // device's session alone yields nothing.
  for (const std::string& session : list_device_imported(inbox_root, device_id)) {
    for (const std::string_view name : ARTIFACT_NAMES) {
      const std::filesystem::path path = sessions_folder / session / std::string(name);
      const auto info = artifact_info(path);
      if (!info || info->digest != artifact_id) continue;
      auto text = sealfile::read_session_file_text(path);
      if (!text) continue;
      // The digest in `info` may come from the cache, or the file may have been rewritten since it
      // was taken. The text about to be returned is therefore hashed itself, and on a mismatch the
      // entry is dropped so the next lookup reads the file afresh.
      if (content_digest({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}) == artifact_id) {
        return std::move(*text);
      }
      forget(path);
    }
  }
  return std::nullopt;
}

std::size_t artifact_cache_size() {
  ArtifactCache& shared = cache();
  std::lock_guard guard(shared.lock);
  return shared.entries.size();
}

void clear_artifact_cache() {
  ArtifactCache& shared = cache();
  std::lock_guard guard(shared.lock);
  shared.entries.clear();
}

}  // namespace tavik::sync

/*
 * Makes ids for diarization runs and moves a session's speaker names over to a new run. An id is a
 * version 4 UUID built from system random bytes, or from a replacement source while a
 * ScopedRunIdRandom exists. ensure_diarization_run gives a run to a session that has none and
 * files the manifest's names under it, while start_diarization_run always opens a new run and
 * carries over the names of the clusters that were kept. Both hold the session meta lock
 * throughout and record the new id before they write names, because writing the meta record
 * mirrors the names of the recorded run into the manifest.
 */
#include "tavik/session_store/run_ids.h"
#include "file_checks.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/session_store/speakers_file.h"

namespace tavik::session_store {

namespace {

// Null means the system source. ScopedRunIdRandom owns the object behind the pointer and
// make_run_id only borrows it, so the scope has to outlive any call that uses it.
std::atomic<const RunIdRandom*> g_random_override{nullptr};

base::IoResult<void> system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // getrandom may return fewer bytes than asked for, so the loop continues at the first unfilled
  // byte. A call interrupted by a signal is repeated, not reported as a failure.
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error());
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

RecordingResult<std::string> new_run_id(const std::filesystem::path& folder) {
  auto run_id = make_run_id();
  if (!run_id) return std::unexpected(RecordingError::io(folder, std::move(run_id).error()));
  return std::move(*run_id);
}

// The meta record a run start changes, or none (logged) when meta.json
// exists but cannot be read: the run still starts, and the unreadable file
// is left as it is rather than replaced by names derived elsewhere.
std::optional<SessionMeta> meta_for_run_start(const std::filesystem::path& folder, std::string_view run_id) {
  auto meta = load_session_meta_for_edit(folder);
  if (meta) return std::move(*meta);
  TAVIK_LOG_WARN(log_target::SPEAKERS, "diarization run {} of {}: names not carried into it: {}", run_id,
                 folder.string(), meta.error().to_string());
  return std::nullopt;
}

}  // namespace

ScopedRunIdRandom::ScopedRunIdRandom(RunIdRandom source) {
  g_random_override.store(new RunIdRandom(std::move(source)));
}

ScopedRunIdRandom::~ScopedRunIdRandom() { delete g_random_override.exchange(nullptr); }

base::IoResult<std::string> make_run_id() {
  std::array<std::uint8_t, 16> bytes{};
  const RunIdRandom* source = g_random_override.load();
  auto filled = source ? (*source)(bytes) : system_random(bytes);
  if (!filled) {
    const base::IoError& error = filled.error();
    // The kind of the original error is kept so callers can still test for it; only the text gets
    // a prefix.
    return std::unexpected(
        base::IoError::custom(error.kind(), "could not retrieve random bytes for uuid: " + error.to_string()));
  }
  // The low four bits stay random and the high four become 4: 0xAB gives 0x0B, then 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10 and the other six stay random: 0xFF gives 0x3F, then 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  // 16 bytes give 32 hex digits, and four hyphens make 36 characters.
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 group the digits as 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    fmt::format_to(std::back_inserter(text), "{:02x}", bytes[i]);
  }
  return text;
}

// Returns the new id only if this call created it. An empty optional is a success too: the session
// already has a run, or it has no manifest.
RecordingResult<std::optional<std::string>> ensure_diarization_run(const std::filesystem::path& folder) {
  const SessionMetaLock lock = lock_session_meta();
  if (diarization_run_id(folder)) return std::optional<std::string>{};
  if (!regular_file_exists(folder / MANIFEST_FILE)) return std::optional<std::string>{};
  std::string run_id = TRY(new_run_id(folder));
  TRY(record_diarization_run_id(folder, run_id));
  // Without a meta file nothing needs storing, since readers then derive the names from the
  // manifest under the recorded run id.
  if (regular_file_exists(folder / META_FILE)) {
    auto meta = meta_for_run_start(folder, run_id);
    auto manifest = read_manifest_or_none(folder);
    // Names already stored under this id are left as they are, and an unreadable meta file or a
    // missing manifest skips the step without failing the call.
    if (meta && manifest && !meta->speaker_maps.contains(run_id)) {
      auto derived = std::move(meta_from_manifest(*manifest, run_id).speaker_maps[run_id]);
      if (!derived.empty()) {
        meta->speaker_maps.emplace(run_id, std::move(derived));
        TRY(write_session_meta(folder, *meta));
      }
    }
  }
  return std::optional<std::string>(std::move(run_id));
}

RecordingResult<std::string> start_diarization_run(const std::filesystem::path& folder,
                                                   std::span<const std::uint32_t> kept_clusters) {
  const SessionMetaLock lock = lock_session_meta();
  std::string run_id = TRY(new_run_id(folder));
  auto meta = meta_for_run_start(folder, run_id);
  // Has to be read before the new id is recorded below. The same goes for the meta record above:
  // when it is derived from the manifest, its names are filed under the run id in force at that
  // moment.
  const std::optional<std::string> previous = diarization_run_id(folder);
  std::map<std::string, MetaSpeaker> carried;
  if (meta && previous) {
    if (const auto run = meta->speaker_maps.find(*previous); run != meta->speaker_maps.end()) {
      for (const auto& [key, speaker] : run->second) {
        const auto cluster = parse_cluster_key(key);
        // With kept clusters 0 and 2, entries "0" and "2" are copied with their stamps and
        // contacts, and "1" is left behind. Keys that are not cluster numbers are dropped as well.
        if (cluster && std::find(kept_clusters.begin(), kept_clusters.end(), *cluster) != kept_clusters.end()) {
          carried.emplace(key, speaker);
        }
      }
    }
  }
  TRY(record_diarization_run_id(folder, run_id));
  // Names are carried only if meta was loaded, so a non-empty map means meta can be dereferenced.
  // The previous run's map stays in the record.
  if (!carried.empty()) {
    meta->speaker_maps.insert_or_assign(run_id, std::move(carried));
    TRY(write_session_meta(folder, *meta));
  }
  return run_id;
}

}  // namespace tavik::session_store

/*
 * Reads and writes a session's speakers file as JSON, and keeps the id of the diarization run in
 * it, or in the manifest when the folder has no speakers file. Every read goes through
 * load_speakers_file, which gives an empty optional for a missing or unparsable file and an error
 * for bytes that cannot be read. The edits load the file, change it in memory and write it back
 * whole, and they skip the write when nothing changed. The lock on the session meta is taken in
 * set_diarization_run_id alone, so the other functions leave locking to their callers.
 */
#include "tavik/session_store/speakers_file.h"
#include "file_checks.h"

#include <algorithm>
#include <set>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/recording/mapped_clusters.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"

namespace tavik::session_store {

namespace {

std::filesystem::path speakers_path(const std::filesystem::path& folder) { return folder / SPEAKERS_FILE; }

}  // namespace

const json::Record<SpeakersFileSpeaker>& json_record(json::Tag<SpeakersFileSpeaker>) {
  using S = SpeakersFileSpeaker;
  // Built on the first call and then shared; the language makes the initialisation of a local
  // static run once even when threads race to it.
  static const json::Record<S> record("Speaker", {
                                                     json::field<&S::id>("id"),
                                                     json::field<&S::name>("name").omit_none(),
                                                     json::field<&S::name_source>("name_source").omit_none(),
                                                     json::field<&S::match_cosine>("match_cosine").omit_none(),
                                                     json::extra<&S::extra>(),
                                                 });
  return record;
}

const json::Record<SpeakersFile>& json_record(json::Tag<SpeakersFile>) {
  using F = SpeakersFile;
  static const json::Record<F> record("SpeakersFile", {
                                                          json::field<&F::schema_version>("schema_version"),
                                                          json::field<&F::diarization_id>("diarization_id").omit_none(),
                                                          json::field<&F::speakers>("speakers").defaulted(),
                                                          json::extra<&F::extra>(),
                                                      });
  return record;
}

RecordingResult<std::optional<SpeakersFile>> load_speakers_file(const std::filesystem::path& folder) {
  const std::filesystem::path path = speakers_path(folder);
  // A folder without the file is an ordinary state, so it is a success holding nothing, not an
  // error.
  if (!regular_file_exists(path)) return std::optional<SpeakersFile>{};
  auto bytes = sealfile::read_session_file_bytes(path);
  if (!bytes) return std::unexpected(RecordingError::io(path, std::move(bytes).error()));
  auto parsed = json::read<SpeakersFile>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // Bytes that do not parse are treated like no file: the edits below then report no change and
  // leave the stored bytes as they are.
  if (!parsed) {
    TAVIK_LOG_WARN(log_target::SPEAKERS, "{}: unreadable, the run id it carried is lost until the phone resends it: {}",
                   path.string(), parsed.error().to_string());
    return std::optional<SpeakersFile>{};
  }
  return std::optional<SpeakersFile>(std::move(*parsed));
}

RecordingResult<bool> write_speakers_file(const std::filesystem::path& folder, const SpeakersFile& file) {
  // Encoded in full before the path is touched, so a failed encoding leaves the stored file as it
  // was.
  auto encoded = json::write(file, json::Style::Pretty);
  if (!encoded) return std::unexpected(RecordingError::json(encoded.error().to_string()));
  const std::filesystem::path path = speakers_path(folder);
  if (auto written = sealfile::write_session_file(path, std::string_view(*encoded)); !written) {
    return std::unexpected(RecordingError::io(path, std::move(written).error()));
  }
  return true;
}

// An existing speakers file decides alone: without an id, or when it cannot be loaded, the answer
// is LEGACY_RUN_ID and the manifest is not asked.
std::optional<std::string> diarization_run_id(const std::filesystem::path& folder) {
  if (regular_file_exists(speakers_path(folder))) {
    auto loaded = load_speakers_file(folder);
    // The order matters: the read succeeded, the file parsed, the id is there. Each check allows
    // the dereference after it.
    if (loaded && *loaded && (*loaded)->diarization_id) return *(*loaded)->diarization_id;
    return std::string(LEGACY_RUN_ID);
  }
  auto manifest = read_manifest_or_none(folder);
  if (!manifest) return std::nullopt;
  return manifest->diarization_id;
}

RecordingResult<bool> retain_speakers(const std::filesystem::path& folder, std::span<const std::uint32_t> cluster_ids) {
  auto loaded = TRY(load_speakers_file(folder));
  if (!loaded) return false;
  const std::size_t before = loaded->speakers.size();
  recording::retain_mapped_clusters(loaded->speakers, std::set<std::uint32_t>(cluster_ids.begin(), cluster_ids.end()),
                                    [](const SpeakersFileSpeaker& speaker) { return speaker.id; });
  // The size tells whether a speaker was dropped: three before and two after leads to a write,
  // three and three does not.
  if (loaded->speakers.size() == before) return false;
  return write_speakers_file(folder, *loaded);
}

RecordingResult<bool> set_speakers_run_id(const std::filesystem::path& folder, std::string_view run_id) {
  auto loaded = TRY(load_speakers_file(folder));
  if (!loaded) return false;
  // An empty optional differs from any string, so a file without an id is written even when
  // `run_id` is empty.
  if (loaded->diarization_id == run_id) return false;
  loaded->diarization_id = std::string(run_id);
  return write_speakers_file(folder, *loaded);
}

RecordingResult<void> record_diarization_run_id(const std::filesystem::path& folder, std::string_view run_id) {
  if (regular_file_exists(speakers_path(folder))) {
    TRY(set_speakers_run_id(folder, run_id));
    return {};
  }
  // With neither file there is nowhere to record the id, and that counts as success.
  if (!regular_file_exists(folder / MANIFEST_FILE)) return {};
  TRY(update_manifest_at(folder,
                         [&](recording::SessionManifest& manifest) { manifest.diarization_id = std::string(run_id); }));
  return {};
}

RecordingResult<void> set_diarization_run_id(const std::filesystem::path& folder, std::string_view run_id) {
  // Held until the return, so the choice of file, the load and the write happen under one lock.
  const SessionMetaLock lock = lock_session_meta();
  return record_diarization_run_id(folder, run_id);
}

}  // namespace tavik::session_store

// The edits of a session's speaker clusters: add, name, remove, and the
// rendering of transcript.md that follows each.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "log_target.h"
#include "speaker_files.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/editing/speaker_clusters.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/foundation/profile.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/speakers_file.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::editing {

namespace fs = std::filesystem;
using foundation::AppError;
using session_store::RecordingError;

namespace {

using Result = std::expected<void, AppError>;

AppError recording_error(const RecordingError& error) { return AppError::recording(error.to_string()); }

std::expected<fs::path, AppError> session_folder(const fs::path& profile_dir, std::string_view session_id) {
  fs::path folder = foundation::session_dir(profile_dir, session_id);
  if (!is_session_folder(folder)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
  return folder;
}

// The session's manifest reads: the edit has a session to work on.
Result check_manifest(const fs::path& folder) {
  if (auto loaded = session_store::read_manifest(folder); !loaded) {
    return std::unexpected(recording_error(loaded.error()));
  }
  return {};
}

std::expected<std::string, AppError> current_run(const fs::path& folder) {
  std::optional<std::string> run = session_store::diarization_run_id(folder);
  if (!run) return std::unexpected(recording_error(RecordingError::no_diarization_run(folder)));
  return std::move(*run);
}

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The cluster's label in manifest.json replaced (or removed without a new
// one) and its name in meta.json set, in one hold of the session meta lock
// so that no other edit of either file lands between the two.
Result relabel(const fs::path& folder, std::uint32_t cluster_id, const std::optional<recording::SpeakerLabel>& label) {
  const session_store::SessionMetaLock lock = session_store::lock_session_meta();
  // Looked up before the manifest changes, so a session without a diarization run fails with
  // nothing written.
  const std::string run = TRY(current_run(folder));
  auto updated = session_store::update_manifest_at(folder, [&](recording::SessionManifest& manifest) {
    // Erasing every entry of the cluster before adding the new one leaves at most one label per
    // cluster, even if the map held duplicates.
    std::erase_if(manifest.speaker_map, [cluster_id](const auto& old) { return old.cluster_id == cluster_id; });
    if (label) manifest.speaker_map.push_back(*label);
  });
  if (!updated) return std::unexpected(recording_error(updated.error()));
  // Reached only once the manifest has taken the change, so an error from here comes with
  // manifest.json already updated. Repeating the call with the same label does both steps again.
  auto named = label ? session_store::set_speaker_name_locked(folder, run, cluster_id, label->display_name,
                                                              std::nullopt, now_unix_seconds())
                     : session_store::clear_speaker_name_locked(folder, run, cluster_id, now_unix_seconds());
  if (!named) return std::unexpected(recording_error(named.error()));
  return {};
}

// A missing, unreadable or unparsable file gives none, so the search for the highest cluster
// number goes on without it. The removal uses read_for_edit instead, which reports the failure.
std::optional<transcript::SessionTranscript> parsed_or_none(const fs::path& path) {
  auto text = sealfile::read_session_file_text(path);
  if (!text) return std::nullopt;
  auto document = transcript::parse_session_transcript(*text);
  if (!document) return std::nullopt;
  return std::move(*document);
}

// In order of preference: best_transcript_file takes the first that is a file, while the number
// search and the removal go through both.
constexpr const char* TRANSCRIPTS[] = {"transcript.dedup.json", "transcript.json"};

// A failed read comes back as an io error and a failed parse as a config error, both with the path
// in the text.
std::expected<transcript::SessionTranscript, AppError> read_for_edit(const fs::path& path) {
  auto text = sealfile::read_session_file_text(path);
  if (!text) return std::unexpected(AppError::io(fmt::format("read {}: {}", path.string(), text.error().to_string())));
  auto document = transcript::parse_session_transcript(*text);
  if (!document) {
    return std::unexpected(AppError::config(fmt::format("parse {}: {}", path.string(), document.error().to_string())));
  }
  return std::move(*document);
}

// Segments keep their text and times and lose only the speaker. The count lets the caller leave a
// file unwritten when the cluster does not occur in it.
std::uint64_t clear_cluster(transcript::SessionTranscript& document, std::uint32_t cluster_id) {
  std::uint64_t cleared = 0;
  for (auto& chunk : document.chunks) {
    for (auto& track : chunk.tracks) {
      for (auto& segment : track.segments) {
        if (segment.speaker_id == cluster_id) {
          segment.speaker_id.reset();
          ++cleared;
        }
      }
    }
  }
  return cleared;
}

// Links are followed, so a dangling one does not count. Whatever else is there counts unless it is
// a directory, so a folder that bears a transcript's name is passed over.
bool names_a_file(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !fs::is_directory(path, error);
}

}  // namespace

// A path that cannot be examined counts as no folder; the error is dropped and nothing is thrown.
bool is_session_folder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error);
}

std::optional<fs::path> best_transcript_file(const fs::path& folder) {
  for (const char* name : TRANSCRIPTS) {
    if (names_a_file(folder / name)) return folder / name;
  }
  return std::nullopt;
}

// Gives the new speaker the number after the highest one found in the manifest's labels and in the
// segments of both transcripts. Searching the transcripts too matters because a cluster can occur
// there without having a label. All the refusals come before the first change to the session.
std::expected<std::uint32_t, AppError> add_session_speaker(const fs::path& profile_dir, std::string_view session_id,
                                                          std::string_view display_name,
                                                          const std::optional<std::string>& email,
                                                          const std::optional<std::string>& voiceprint_id) {
  const fs::path folder = TRY(session_folder(profile_dir, session_id));
  // A name of white space only is refused here, whereas set_session_speaker_label takes it as a
  // request to remove the label.
  const std::string_view name = base::trim_unicode_white(display_name);
  if (name.empty()) return std::unexpected(AppError::config("display_name is required"));
  auto loaded = session_store::read_manifest(folder);
  if (!loaded) return std::unexpected(recording_error(loaded.error()));

  // Starting one below FIRST_ADDED_CLUSTER makes that the smallest number handed out: lower
  // numbers in the session do not move the result. If the highest found is FIRST_ADDED_CLUSTER +
  // 3, the new speaker gets FIRST_ADDED_CLUSTER + 4.
  std::uint32_t highest = FIRST_ADDED_CLUSTER - 1;
  for (const recording::SpeakerLabel& label : loaded->manifest.speaker_map) highest = std::max(highest, label.cluster_id);
  for (const char* file : TRANSCRIPTS) {
    const auto document = parsed_or_none(folder / file);
    if (!document) continue;
    for (const auto& chunk : document->chunks) {
      for (const auto& track : chunk.tracks) {
        // A segment without a speaker counts as 0, which cannot raise the maximum.
        for (const auto& segment : track.segments) highest = std::max(highest, segment.speaker_id.value_or(0));
      }
    }
  }
  // Past the largest 32-bit number a new one would wrap round onto a
  // cluster in use.
  if (highest == std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(AppError::config("no speaker number is left in this session"));
  }
  const std::uint32_t cluster_id = highest + 1;

  // relabel fails without a diarization run, so one has to be ensured before it is called.
  if (auto run = session_store::ensure_diarization_run(folder); !run) return std::unexpected(recording_error(run.error()));
  TRY(relabel(folder, cluster_id,
              recording::SpeakerLabel{.cluster_id = cluster_id,
                                      .display_name = std::string(name),
                                      .email = email,
                                      .voiceprint_id = voiceprint_id,
                                      .match_confidence = std::nullopt,
                                      .contact_id = std::nullopt,
                                      .extra = {}}));
  TAVIK_LOG_INFO(LOG_TARGET, "add_session_speaker: session={} cluster={}", session_id, cluster_id);
  return cluster_id;
}

// A blank name removes the cluster's label; any other name replaces it. The label is built anew,
// so the voiceprint id, match confidence, contact id and extra fields of the old one are dropped,
// and a call without an email clears the stored one. The cluster number is not checked against the
// transcripts.
Result set_session_speaker_label(const fs::path& profile_dir, std::string_view session_id, std::uint32_t cluster_id,
                                 std::string_view display_name, const std::optional<std::string>& email) {
  const fs::path folder = TRY(session_folder(profile_dir, session_id));
  TRY(check_manifest(folder));
  const std::string_view name = base::trim_unicode_white(display_name);
  std::optional<std::string> address;
  // A blank address is stored as none, not as an empty string, and any other is stored trimmed.
  if (email && !base::trim_unicode_white(*email).empty()) address = std::string(base::trim_unicode_white(*email));
  std::optional<recording::SpeakerLabel> label;
  if (!name.empty()) {
    label = recording::SpeakerLabel{.cluster_id = cluster_id,
                                    .display_name = std::string(name),
                                    .email = address,
                                    .voiceprint_id = std::nullopt,
                                    .match_confidence = std::nullopt,
                                    .contact_id = std::nullopt,
                                    .extra = {}};
  }
  return relabel(folder, cluster_id, label);
}

// Takes the label away first, then clears the number from the segments of both transcripts. The
// words stay, without a speaker. transcript.md is not rendered here; rerender_after_speaker_change
// does that.
Result remove_speaker_cluster(const fs::path& profile_dir, std::string_view session_id, std::uint32_t cluster_id) {
  const fs::path folder = TRY(session_folder(profile_dir, session_id));
  TRY(check_manifest(folder));
  // Both transcripts must read before anything changes.
  for (const char* file : TRANSCRIPTS) {
    // The parsed documents are thrown away: this pass only finds a file that does not read while
    // the label is still in place.
    if (names_a_file(folder / file)) TRY(read_for_edit(folder / file));
  }
  // relabel takes the session meta lock and gives it back before returning, so that lock is not
  // held together with the two taken below.
  TRY(relabel(folder, cluster_id, std::nullopt));
  // Both locks stay held until the function returns, across the read, change and write of both
  // files.
  const std::lock_guard lock(finalize::session_folder_lock());
  const auto transcript_lock = finalize::lock_session_transcript(folder);
  for (const char* file : TRANSCRIPTS) {
    const fs::path path = folder / file;
    if (!names_a_file(path)) continue;
    // Read again now that the locks are held. The file may have been rewritten since the first
    // pass, and writing back the earlier document would lose that change.
    transcript::SessionTranscript document = TRY(read_for_edit(path));
    const std::uint64_t cleared = clear_cluster(document, cluster_id);
    // A file without the cluster is left as it is, so removing the same cluster twice rewrites
    // nothing the second time.
    if (cleared == 0) continue;
    auto text = transcript::serialize_session_transcript(document);
    if (!text) {
      return std::unexpected(AppError::config(fmt::format("encode {}: {}", path.string(), text.error().to_string())));
    }
    if (auto written = sealfile::write_session_file(path, *text); !written) {
      return std::unexpected(AppError::io(fmt::format("write {}: {}", path.string(), written.error().to_string())));
    }
    TAVIK_LOG_INFO(LOG_TARGET, "remove_speaker_cluster: {} session={} cluster={} segments_cleared={}", file, session_id,
                   cluster_id, cleared);
  }
  return {};
}

Result rerender_after_speaker_change(const fs::path& profile_dir, std::string_view session_id) {
  const fs::path folder = TRY(session_folder(profile_dir, session_id));
  // From the read to the write: a transcript another writer replaces
  // meanwhile is rendered by that writer, after this render.
  const auto transcript_lock = finalize::lock_session_transcript(folder);
  // Chosen under the lock as well, so the choice and the read belong to the same hold.
  const std::optional<fs::path> path = best_transcript_file(folder);
  // A session without a transcript is an error here, while list_session_speakers answers it with
  // an empty list.
  if (!path) return std::unexpected(AppError::config(fmt::format("{}: no transcript to render", folder.string())));
  auto text = sealfile::read_session_file_text(*path);
  if (!text) return std::unexpected(foundation::io_error_from(text.error()));
  auto document = transcript::parse_session_transcript(*text);
  if (!document) {
    return std::unexpected(AppError::config(fmt::format("parse transcript: {}", document.error().to_string())));
  }
  if (auto written = finalize::render_transcript_md(folder, *document); !written) {
    return std::unexpected(AppError::io(written.error().text()));
  }
  return {};
}

}  // namespace tavik::editing

/*
 * Answers two questions about a stored session: which speaker count its manifest records, and
 * which count its attendee list suggests for a chosen track. Both go through session_manifest, so
 * a missing folder is reported as session_not_found before any document is read. The suggestion
 * also looks at the transcript, because speech on the system side changes which attendees are
 * counted.
 */
#include "tavik/diarization/speaker_count_queries.h"

#include <algorithm>

#include "tavik/base/try.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/diarization/speaker_segments.h"
#include "tavik/session_store/session_layout.h"

namespace tavik::diarization {
namespace {

DiarizeResult<recording::SessionManifest> session_manifest(const std::filesystem::path& folder,
                                                           std::string_view session_id) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) {
    return std::unexpected(DiarizeError::session_not_found(std::string(session_id)));
  }
  return read_session_manifest_document(folder);
}

// A missing or unreadable transcript counts as no system speech, so it does not fail the query.
bool has_system_speech(const std::filesystem::path& folder) {
  const auto path = session_store::best_transcript_path(folder);
  if (!path) return false;
  const auto document = read_session_transcript_document(*path);
  return document && !side_segment_positions(document->chunks, false).empty();
}

}  // namespace

DiarizeResult<std::optional<recording::DiarizeCount>> recorded_diarize_count(const std::filesystem::path& folder,
                                                                              std::string_view session_id) {
  return TRY(session_manifest(folder, session_id)).diarize_count;
}

DiarizeResult<std::optional<std::uint32_t>> proposed_speaker_count(const std::filesystem::path& folder,
                                                                   std::string_view session_id, TrackChoice track) {
  const recording::SessionManifest manifest = TRY(session_manifest(folder, session_id));
  const bool system_speech = has_system_speech(folder);
  // This comes before the Automatic step and overrides an explicit choice too.
  if (manifest.recording_kind == "phone_room") track = TrackChoice::Mic;
  if (track == TrackChoice::Automatic) {
    if (!manifest.single_local_speaker) {
      track = TrackChoice::Both;
    } else {
      track = system_speech ? TrackChoice::Others : TrackChoice::Mic;
    }
  }
  // With Both, the attendees are narrowed to role Other only if the system side has speech. Given
  // one attendee of another role and two with role Other, Both gives 2 with system speech and 3
  // without; Mic gives 3 either way.
  const bool others_only = track == TrackChoice::Others || (track == TrackChoice::Both && system_speech);
  const auto count = static_cast<std::uint32_t>(std::ranges::count_if(manifest.attendees, [&](const auto& attendee) {
    return !others_only || attendee.role == recording::AttendeeRole::Other;
  }));
  // Zero matching attendees means no proposal, so a caller never receives a count of 0.
  if (count == 0) return std::nullopt;
  return count;
}

}  // namespace tavik::diarization

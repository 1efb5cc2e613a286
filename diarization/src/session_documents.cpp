/*
 * Loads a session's manifest and transcript from its folder. A file that cannot be read gives an
 * Io error and one that cannot be parsed gives a Config error naming the document, so callers can
 * tell the two apart.
 */
#include "tavik/diarization/session_documents.h"

#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_layout.h"

namespace tavik::diarization {

DiarizeResult<recording::SessionManifest> read_session_manifest_document(const std::filesystem::path& folder) {
  auto text = sealfile::read_session_file_text(folder / session_store::MANIFEST_FILE);
  if (!text) return std::unexpected(DiarizeError::io(text.error().to_string()));
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest) return std::unexpected(DiarizeError::config("parse manifest: " + manifest.error().to_string()));
  return std::move(*manifest);
}

DiarizeResult<transcript::SessionTranscript> read_session_transcript_document(const std::filesystem::path& path) {
  auto text = sealfile::read_session_file_text(path);
  if (!text) return std::unexpected(DiarizeError::io(text.error().to_string()));
  auto document = transcript::parse_session_transcript(*text);
  if (!document) return std::unexpected(DiarizeError::config("parse transcript: " + document.error().to_string()));
  return std::move(*document);
}

std::filesystem::path speaker_transcript_path(const std::filesystem::path& folder) {
  // A path comes back even when no transcript was found, so the caller must still expect the read
  // to fail.
  return session_store::best_transcript_path(folder).value_or(folder / session_store::TRANSCRIPT_FILE);
}

}  // namespace tavik::diarization

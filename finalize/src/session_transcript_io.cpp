/*
 * Reads and writes session transcripts through sealfile, so callers deal in parsed documents: a
 * failed read or write becomes an io error, a failed parse or serialize a config error.
 */
#include "tavik/finalize/session_transcript_io.h"

#include "tavik/finalize/finalize_locks.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::finalize {

FinalizeResult<transcript::SessionTranscript> read_transcript_file(const std::filesystem::path& path) {
  auto bytes = sealfile::read_session_file_bytes(path);
  if (!bytes) return std::unexpected(FinalizeError::io(bytes.error().to_string()));
  auto document = transcript::parse_session_transcript(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!document) return std::unexpected(FinalizeError::config(document.error().to_string()));
  return std::move(*document);
}

FinalizeResult<void> write_transcript_file(const std::filesystem::path& path,
                                           const transcript::SessionTranscript& document) {
  auto text = transcript::serialize_session_transcript(document);
  if (!text) return std::unexpected(FinalizeError::config(text.error().to_string()));
  // Taken after serializing, so a document that cannot become text leaves the file untouched and
  // the lock covers only the write. It is asked for by folder, so two transcript files of one
  // session ask for the same lock.
  const auto lock = lock_session_transcript(path.parent_path());
  if (auto written = sealfile::write_session_file(path, *text); !written) {
    return std::unexpected(FinalizeError::io(written.error().to_string()));
  }
  return {};
}

}  // namespace tavik::finalize

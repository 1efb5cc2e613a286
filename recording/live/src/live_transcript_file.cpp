/*
 * Appends live transcript lines to a file, one serialized record per line, and reads them back.
 * The writer serializes before taking its lock and appends under it, so concurrent callers cannot
 * interleave their lines. The reader passes on a failure to read the file but tolerates single bad
 * lines.
 */
#include "tavik/live_pipeline/live_transcript_file.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"

namespace tavik::live_pipeline {

base::IoResult<LiveTranscriptWriter> LiveTranscriptWriter::open(const std::filesystem::path& path) {
  return LiveTranscriptWriter(TRY(session_store::open_line_file_for_append(path)));
}

base::IoResult<void> LiveTranscriptWriter::append(const LiveTranscriptLine& line) {
  auto text = recording::serialize_live_transcript_line(line);
  if (!text) return std::unexpected(base::IoError::custom(std::errc::invalid_argument, text.error().to_string()));
  std::lock_guard lock(m_mutex);
  return sealfile::append_sealed_line(m_file, *text);
}

base::IoResult<std::vector<LiveTranscriptLine>> read_live_transcript_lines(const std::filesystem::path& path) {
  const std::vector<std::string> texts = TRY(session_store::read_session_file_lines(path));
  std::vector<LiveTranscriptLine> lines;
  lines.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto line = json::read<LiveTranscriptLine>(texts[i]);
    // A line that does not decode is logged with its zero-based index and skipped, so one damaged
    // record does not cost the rest.
    if (!line) {
      TAVIK_LOG_WARN(log_target::LIVE_TRANSCRIPT, "live_transcript line {} undecodable: {}", i,
                     line.error().to_string());
      continue;
    }
    lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace tavik::live_pipeline

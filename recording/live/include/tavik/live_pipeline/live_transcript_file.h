#pragma once
// live_transcript.jsonl: every caption line live recognition produced for
// either track during a recording, interim and final, one compact JSON
// object per line (a sealed line file in a sealed session). The
// read_live_transcript command shows its final lines, and the finalize
// pipeline decides from it whether the live transcript can become the
// session transcript.
//
// Thread contract: one LiveTranscriptWriter per recording, shared by both
// tracks' consumers; append() takes the writer's lock for the whole line.
// The reader takes no lock and may run while the file grows.

#include <filesystem>
#include <mutex>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/recording/live_transcript_line.h"
#include "tavik/session_store/session_files.h"

namespace tavik::live_pipeline {

using recording::LiveTranscriptLine;

class LiveTranscriptWriter {
 public:
  // Opens the file for appending (creating it; in a sealed session a plain
  // file is first rewritten sealed).
  static base::IoResult<LiveTranscriptWriter> open(const std::filesystem::path& path);

  LiveTranscriptWriter(LiveTranscriptWriter&& other) noexcept : m_file(std::move(other.m_file)) {}
  LiveTranscriptWriter& operator=(LiveTranscriptWriter&&) = delete;
  LiveTranscriptWriter(const LiveTranscriptWriter&) = delete;
  LiveTranscriptWriter& operator=(const LiveTranscriptWriter&) = delete;

  // Appends one line under the writer's lock: the line's compact text and
  // a line feed in one write. A failed write loses that line only; the
  // lines before it stay.
  base::IoResult<void> append(const LiveTranscriptLine& line);

 private:
  explicit LiveTranscriptWriter(session_store::LineFileWriter file) : m_file(std::move(file)) {}

  std::mutex m_mutex;
  session_store::LineFileWriter m_file;
};

// Every line of the file that decodes, in file order. A line that does not
// decode is logged (WARN "live_transcript line {i} undecodable: {error}"
// under recording::live_transcript, i counting the non-blank lines from 0)
// and skipped. Errors: the file's, a missing file included.
base::IoResult<std::vector<LiveTranscriptLine>> read_live_transcript_lines(const std::filesystem::path& path);

}  // namespace tavik::live_pipeline

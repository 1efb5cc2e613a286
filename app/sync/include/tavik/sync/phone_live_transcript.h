#pragma once
// The forgiving reader of the live transcript a phone sends with a
// recording. It never fails: it keeps the final lines of the microphone
// track that decode, skips every other line without a word, and reports
// nothing about what it skipped.
//
// Only complete lines are read: the text is cut before its last line feed,
// so a line still being written when the file was copied is never parsed.
// The reading is bounded three ways: at most 200000 lines are examined
// (kept or skipped), a line longer than a caption line can be is skipped
// unparsed, and no more than a fixed number of bytes is read from a file.
//
// Pure apart from the file read; any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/recording/live_transcript_line.h"

namespace tavik::sync {

struct PhoneTranscriptLimits {
  // Lines examined at most, whatever the size of the text.
  std::size_t line_budget = 200000;
  // A longer line is skipped without being parsed.
  std::size_t max_line_bytes = std::size_t{1} << 20;
  // Bytes read from a file at most; the tail beyond is not read and the
  // line it cuts is dropped like any partial last line.
  std::size_t max_total_bytes = std::size_t{256} << 20;
};

// The state of a reading: the complete lines not yet examined and how many
// more may be.
class PhoneLineReader {
 public:
  PhoneLineReader(std::string_view text, const PhoneTranscriptLimits& limits = {});

  // The next kept line, or none at the end of the text or of the budget.
  std::optional<recording::LiveTranscriptLine> next();

 private:
  std::string_view m_rest;
  std::size_t m_budget;
  std::size_t m_max_line_bytes;
  bool m_done;
};

// The next kept line of the reader, or none at the end.
std::optional<recording::LiveTranscriptLine> deserialize_live_transcript_line(PhoneLineReader& reader);

// Every kept line of the text, in order.
std::vector<recording::LiveTranscriptLine> parse_phone_live_transcript(std::string_view bytes,
                                                                       const PhoneTranscriptLimits& limits = {});

// Reads at most limits.max_total_bytes of the file and parses them. Fails
// only when the file cannot be opened or read.
base::IoResult<std::vector<recording::LiveTranscriptLine>> read_phone_live_transcript(
    const std::filesystem::path& path, const PhoneTranscriptLimits& limits = {});

}  // namespace tavik::sync

/*
 * Builds transcript documents in memory and moves them to and from disk through the session file
 * functions. Tests make segments, group them into chunks with two tracks, and write the result
 * where the code under test will look for it. Failures to write, read or parse throw, so a broken
 * fixture stops the test instead of looking like a result.
 */
#pragma once
// Transcript documents for the finalize tests, written as a session's
// transcript.json (sealed in a sealed session).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik/sealfile/session_files.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::finalize::test {

// The speaker is left unset; tests that need one assign speaker_id afterwards.
inline transcript::Segment segment(std::uint32_t start_ms, std::uint32_t end_ms, std::string text,
                                   std::vector<transcript::Word> words = {}) {
  transcript::Segment out;
  out.start_ms = start_ms;
  out.end_ms = end_ms;
  out.text = std::move(text);
  out.words = std::move(words);
  return out;
}

// One chunk per entry with a microphone and a system track.
inline transcript::SessionTranscript two_track_transcript(
    const std::string& session_id,
    const std::vector<std::pair<std::vector<transcript::Segment>, std::vector<transcript::Segment>>>& chunks) {
  transcript::SessionTranscript document;
  document.session_id = session_id;
  document.provider = "whisper_local";
  document.model = "ggml-base.en";
  document.transcribed_at_unix_seconds = 1700000000;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const auto index = static_cast<std::uint32_t>(k + 1);
    // Index 1 gives "chunks/0001"; the fixed zeros yield four digits for indexes up to 9.
    const std::string folder = "chunks/000" + std::to_string(index);
    document.chunks.push_back({index,
                               {{transcript::TrackKind::Mic, folder + "/mic.wav", chunks[k].first},
                                {transcript::TrackKind::System, folder + "/system.wav", chunks[k].second}}});
  }
  return document;
}

inline void write_transcript(const std::filesystem::path& path, const transcript::SessionTranscript& document) {
  const auto text = transcript::serialize_session_transcript(document);
  // The text is dereferenced only after serializing succeeded, as || stops at the first failure.
  if (!text || !sealfile::write_session_file(path, *text)) throw std::runtime_error("cannot write the transcript");
}

inline transcript::SessionTranscript read_transcript(const std::filesystem::path& path) {
  const auto text = sealfile::read_session_file_text(path);
  if (!text) throw std::runtime_error("cannot read " + path.string());
  auto document = transcript::parse_session_transcript(*text);
  if (!document) throw std::runtime_error("cannot parse " + path.string());
  // Moves the document out of the parse result, which is not used again.
  return std::move(*document);
}

}  // namespace tavik::finalize::test

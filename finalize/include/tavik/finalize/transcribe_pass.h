#pragma once
// The full transcription pass: every chunk of a session transcribed on this
// machine into the session's transcript.json.
//
//   auto segments = run_background_job([&] {
//     return transcribe_chunks(context, {id, std::nullopt, true}, progress);
//   });
//
// Around the per-chunk work (chunk_transcription.h) it re-creates chunk
// audio lost from a session that kept only meeting.opus, primes the engine
// with the attendees' names and the tags' vocabulary, chooses the engine,
// and never lets an empty result replace a transcript that has speech.
// transcript.json is replaced atomically: a kill mid-write leaves the old
// file.
//
// Thread contract: blocking; run it through run_background_job. It opens a
// normal-priority section for its whole run and holds the gap-patch lock
// from the engine choice until the transcript is written (the
// session-folder lock inside it around the read and write of
// transcript.json).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tavik/finalize/chunk_transcription.h"
#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/finalize_error.h"

namespace tavik::finalize {

struct TranscribeRequest {
  std::string session_id;
  // A Whisper model file that overrides every other choice.
  std::optional<std::filesystem::path> model;
  // Reuse the per-chunk checkpoints of an earlier, interrupted pass.
  bool resume = false;
};

// The number of segments in the written transcript.
FinalizeResult<std::size_t> transcribe_chunks(const FinalizeContext& context, const TranscribeRequest& request,
                                              const ChunkProgress& progress = {});

// The hints of a session: its attendees' names, then its tags' vocabulary,
// each once ignoring case as the live engines get them.
std::vector<std::string> session_transcription_hints(const FinalizeContext& context, std::string_view manifest_text);

// Writes mono 16 kHz samples as a WAV file atomically (sealed in a sealed
// session). Error Io "write wav: …".
FinalizeResult<void> write_wav_16k(const std::filesystem::path& path, std::span<const std::int16_t> samples);

}  // namespace tavik::finalize

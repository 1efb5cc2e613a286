#pragma once
// Dedup: a session's raw transcript.json becomes the transcript the user
// reads. Profanity is masked, hallucinated and gated segments are dropped,
// the microphone's speech level is learned, diagnostic records are
// written when this machine asks for them, the speech both tracks captured
// is kept once, and transcript.dedup.json and transcript.md are written
// (each replaced atomically, sealed in a sealed session). transcript.json
// is only read, so a later run rebuilds the same files.
//
//   auto counts = dedup_session(context, session_id);   // runs on a background worker
//
// Thread contract: blocking. dedup_session runs the work through
// run_background_job (in place on a background worker); it opens no
// normal-priority section.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/finalize_error.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/transcript_markdown.h"

namespace tavik::finalize {

struct DedupCounts {
  std::uint64_t dropped = 0;  // segments the cross-track pass removed
  std::uint64_t kept = 0;     // segments in transcript.dedup.json
  bool operator==(const DedupCounts&) const = default;
};

FinalizeResult<DedupCounts> dedup_session(const FinalizeContext& context, std::string_view session_id);
FinalizeResult<DedupCounts> dedup_transcript(const FinalizeContext& context, std::string_view session_id);

// Chunk index → start on the session timeline (chunks laid end to end in
// index order); empty when the manifest cannot be read.
transcript::ChunkOffsets session_chunk_offsets(const std::filesystem::path& session_dir);
// Speaker cluster → display name from the manifest; empty when it cannot
// be read.
transcript::SpeakerLabels session_speaker_names(const std::filesystem::path& session_dir);

// The text of transcript.md for the transcript, with the chunk offsets and
// speaker names of the manifest given (which need not be on disk yet).
std::string transcript_markdown_for(const recording::SessionManifest& manifest,
                                    const transcript::SessionTranscript& document);

// Replaces transcript.md (sealed in a sealed session) atomically.
FinalizeResult<void> write_transcript_md(const std::filesystem::path& session_dir, std::string_view markdown);
// Renders the transcript with the session's chunk offsets and speaker
// names and writes transcript.md.
FinalizeResult<void> render_transcript_md(const std::filesystem::path& session_dir,
                                          const transcript::SessionTranscript& document);

// After the speakers changed (voiceprints matched, a repair): writes
// transcript.md again from the best transcript (transcript.dedup.json,
// else transcript.json) with the session's speaker names. SessionNotFound
// without the folder; the transcript's read error; the write's.
FinalizeResult<void> rerender_transcript_md(const FinalizeContext& context, std::string_view session_id);

}  // namespace tavik::finalize

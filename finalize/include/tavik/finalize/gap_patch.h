#pragma once
// The gap patch: the stretches of a promoted live transcript that its
// captions left uncovered are transcribed alone and merged into
// transcript.json in time order. Inside each gap only the seconds where a
// track carries sound are decoded, with 2 s of margin, several windows at
// once when the engine allows, the longest first.
//
// Thread contract: blocking; the caller holds the gap-patch lock
// (finalize_locks.h) and runs on a background worker. Worker threads of
// its own lower their priority and carry the background mark.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "tavik/finalize/finalize_error.h"
#include "tavik/finalize/live_promotion.h"
#include "tavik/providers_local/transcription_engine.h"

namespace tavik::finalize {

// The part of one gap inside one chunk; times relative to the chunk.
struct GapSlice {
  std::uint32_t chunk_index = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool operator==(const GapSlice&) const = default;
};

// For each gap and each chunk (which runs until the next chunk's start,
// the last until the gap's end) the part of the gap inside it.
std::vector<GapSlice> slice_gaps_by_chunk(std::span<const transcript::Gap> gaps, std::span<const ChunkSpan> spans);

// One decode window of one track: times relative to the chunk.
struct DecodeWindow {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool operator==(const DecodeWindow&) const = default;
};
// The windows of a slice given a track's per-second activity flags: each
// run of active seconds inside the slice widened by 2 s each way (within
// the slice); windows that touch or overlap are joined.
std::vector<DecodeWindow> decode_windows(const std::vector<bool>& active_seconds, const GapSlice& slice);

// Transcribes the gaps and writes transcript.json (replaced atomically,
// sealed in a sealed session), also when nothing was added; returns the
// number of segments added. Errors: transcript.json unreadable or not a
// transcript; every window failing in the engine (the first such error);
// the write. A track path that leads outside the session folder is never
// read.
FinalizeResult<std::size_t> gap_patch_transcript(
    const std::filesystem::path& session_dir, const std::shared_ptr<const providers_local::TranscriptionEngine>& engine,
    std::span<const transcript::Gap> gaps, std::span<const ChunkSpan> spans);

}  // namespace tavik::finalize

#pragma once
// Promotion of the live transcript: when the captions shown during the
// recording (their final lines in live_transcript.jsonl) cover it well
// enough and the microphone captions are not mostly echoes of the system
// audio, they become the session's transcript.json without a second
// recognition pass. What they leave uncovered is handed on to the gap
// patch (gap_patch.h).
//
// Thread contract: blocking file work on the finalize worker; no locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/transcript/echo_direction.h"
#include "tavik/transcript/promotion_types.h"

namespace tavik::finalize {

// One chunk of the session as the promotion and the gap patch see it: its
// index, its start on the session timeline, its two files (the
// echo-cancelled microphone file when it has one) and the capture stamps.
using ChunkSpan = transcript::EchoChunk;

// What the live transcript leaves to the gap patch.
struct LivePromotion {
  std::vector<transcript::Gap> gaps;  // ascending, each longer than 10 s
  std::vector<ChunkSpan> spans;       // by start, manifest order among equal starts
};

// Holes in the captions shorter than this are not gaps.
inline constexpr std::uint32_t MIN_GAP_MS = 10000;
// A microphone bleed rate at or above this refuses the promotion.
inline constexpr float MAX_BLEED_RATE = 0.15f;

// The chunk spans of a manifest, sorted by start.
std::vector<ChunkSpan> chunk_spans(const recording::SessionManifest& manifest);

// Writes transcript.json from the live transcript and returns the gaps to
// patch, or none (having written nothing) when the live transcript cannot
// stand in for a full pass: no file, no final line, no chunks, gaps of half
// the session or more, or too much bleed. Never fails.
std::optional<LivePromotion> promote_live_transcript(const std::filesystem::path& session_dir,
                                                     const recording::SessionManifest& manifest,
                                                     std::string_view session_id);

}  // namespace tavik::finalize

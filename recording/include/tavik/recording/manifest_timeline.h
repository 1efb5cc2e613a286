#pragma once
// Where a session's chunks lie on its two timelines, and the small answers
// read off a manifest: its length and the names of its speaker clusters.
//
// The audio timeline lays the chunks end to end by the length of their
// audio; the mic timeline by the length of their microphone track where it
// is known. Offsets and lengths are milliseconds, capped at seven days.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tavik/recording/manifest_record.h"

namespace tavik::recording {

// Seven days in milliseconds: no chunk starts or runs past it.
inline constexpr std::uint64_t TIMELINE_CAP_MS = 604800000;

// One chunk placed on a timeline.
struct ChunkPlacement {
  std::uint32_t index = 0;     // the chunk's index
  std::uint32_t start_ms = 0;  // offset from the start of the session
  std::uint64_t length_ms = 0;
  bool operator==(const ChunkPlacement&) const = default;
};

// The audio timeline, in ascending index order (stable for equal indexes).
// A chunk is as long as its audio_samples, else its longer track, else its
// duration_seconds, else the wall-clock gap to the next chunk, else 0.
std::vector<ChunkPlacement> sorted_chunk_refs(const SessionManifest& manifest);

// The mic timeline, in the same order: a chunk with mic_samples is as long
// as its microphone track, any other as long as on the audio timeline.
std::vector<ChunkPlacement> chunk_audio_offsets(const SessionManifest& manifest);

// Chunk index to start offset; a later placement of an index replaces an
// earlier one.
std::map<std::uint32_t, std::uint32_t> audio_timeline_offsets(const SessionManifest& manifest);
std::map<std::uint32_t, std::uint32_t> mic_timeline_offsets(const SessionManifest& manifest);

// The length of the session on the audio timeline; at most the cap.
std::uint64_t manifest_duration_ms(const SessionManifest& manifest);

// Cluster id to the display name of its label; a later label of the same
// cluster wins.
std::map<std::uint32_t, std::string> speaker_names_by_cluster(const SessionManifest& manifest);

}  // namespace tavik::recording

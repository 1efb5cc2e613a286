/*
 * Walks transcript segments by side and prepares what speaker matching needs from them: their
 * positions, their embeddings, and a choice of time windows. A position is a chunk, track and
 * segment index triple into the transcript passed in, so it holds only while that transcript keeps
 * its shape. Segments that cannot be embedded keep their position, which leaves the embedding list
 * sparse.
 */
#include "tavik/diarization/speaker_segments.h"

#include <algorithm>

#include "audio_units.h"
#include "score_order.h"
#include "tavik/diarization/session_readers.h"
#include "tavik/diarization/voiced_span.h"

namespace tavik::diarization {

namespace {

// Shorter segments are listed by embed_mic_segments but get no embedding.
constexpr std::uint32_t MIN_SEGMENT_MS = 1200;
constexpr std::uint32_t WINDOW_CAP_MS = 6000;
constexpr std::uint32_t MIN_TAKE_MS = 200;

// The manifest's name for the chunk's microphone file: mic_aec when
// recorded, else mic.
std::optional<std::filesystem::path> mic_file_name(const std::vector<recording::ChunkManifest>& chunk_manifests,
                                                   std::uint32_t chunk_index) {
  const auto found = std::find_if(chunk_manifests.begin(), chunk_manifests.end(),
                                  [&](const recording::ChunkManifest& chunk) { return chunk.index == chunk_index; });
  if (found == chunk_manifests.end()) return std::nullopt;
  return found->mic_aec_wav_relative.value_or(found->mic_wav_relative);
}

}  // namespace

// Positions come out in transcript order: by chunk, then track, then segment.
std::vector<SegmentPosition> side_segment_positions(const std::vector<transcript::ChunkTranscript>& chunks,
                                                    bool mic_side) {
  std::vector<SegmentPosition> positions;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    for (std::size_t t = 0; t < chunks[c].tracks.size(); ++t) {
      const auto& track = chunks[c].tracks[t];
      if (!track_on_side(track.track, mic_side)) continue;
      for (std::size_t s = 0; s < track.segments.size(); ++s) positions.push_back({c, t, s});
    }
  }
  return positions;
}

SegmentEmbeddings embed_mic_segments(const std::vector<transcript::ChunkTranscript>& chunks,
                                     const std::vector<recording::ChunkManifest>& chunk_manifests,
                                     const std::filesystem::path& folder, voiceprints::EmbeddingModel& model) {
  SegmentEmbeddings out;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::optional<std::filesystem::path> name = mic_file_name(chunk_manifests, chunks[c].chunk_index);
    for (std::size_t t = 0; t < chunks[c].tracks.size(); ++t) {
      const auto& track = chunks[c].tracks[t];
      if (!track_on_side(track.track, true)) continue;
      for (std::size_t s = 0; s < track.segments.size(); ++s) {
        const auto& segment = track.segments[s];
        // Added before any of the checks that skip a segment, so positions covers every microphone
        // segment whether or not an embedding follows.
        out.positions.push_back({c, t, s});
        // A segment that ends before it starts gets length 0 and fails the minimum instead of
        // wrapping to a huge value.
        const std::uint32_t length = saturating_sub(segment.end_ms, segment.start_ms);
        if (!name || length < MIN_SEGMENT_MS) continue;
        // Checked for every segment: a file that goes away meanwhile only
        // leaves the later segments without embeddings.
        const std::optional<std::filesystem::path> audio = session_audio_file(folder, *name);
        if (!audio) continue;
        if (auto embedding = embed_span(*audio, segment.start_ms, std::min(length, MAX_EMBED_MS), model)) {
          // The number stored with the embedding is the index of the position just added. If only
          // the third segment can be embedded, the list holds a single entry with index 2.
          out.embeddings.emplace_back(out.positions.size() - 1, std::move(*embedding));
        }
      }
    }
  }
  return out;
}

std::vector<WindowPick> pick_weighted_windows(std::span<const WeightedWindow> candidates, std::uint32_t target_ms) {
  std::vector<std::size_t> ranking(candidates.size());
  std::vector<float> scores(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    ranking[i] = i;
    // Length counts only up to the cap, so a very long window does not win on length alone: 9000
    // ms and 6000 ms of equal weight score the same.
    scores[i] = static_cast<float>(std::min(candidates[i].length_ms, WINDOW_CAP_MS)) * candidates[i].weight;
  }
  // Stable: equal scores keep candidate order.
  std::stable_sort(ranking.begin(), ranking.end(),
                   [&](std::size_t a, std::size_t b) { return ranks_before(scores[a], scores[b]); });
  std::vector<WindowPick> picks;
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < ranking.size() && total < target_ms; ++i) {
    const std::uint32_t remaining = target_ms - total;
    // Each pick takes the least of what is still needed, what the window has, and the cap. For a
    // target of 8000 ms, a 9000 ms window ranked first gives 6000, and a 3000 ms window after it
    // gives 2000.
    const std::uint32_t take = std::min({remaining, candidates[ranking[i]].length_ms, WINDOW_CAP_MS});
    // Skips rather than stops, since a later window may be long enough. Once less than 200 ms is
    // still needed nothing more can be taken, so a target of 6100 may end at 6000.
    if (take < MIN_TAKE_MS) continue;
    picks.push_back({ranking[i], take});
    total += take;
  }
  // Ranking order has done its work; the caller gets the picks back in candidate order.
  std::sort(picks.begin(), picks.end(),
            [](const WindowPick& a, const WindowPick& b) { return a.candidate < b.candidate; });
  return picks;
}

std::vector<voiceprints::Embedding> clone_vectors_at(std::span<const std::size_t> indexes,
                                                     std::span<const voiceprints::Embedding> vectors) {
  std::vector<voiceprints::Embedding> out;
  out.reserve(indexes.size());
  for (const std::size_t index : indexes) {
    // Indexes past the end are dropped, so the result can be shorter than indexes and does not
    // line up with it.
    if (index < vectors.size()) out.push_back(vectors[index]);
  }
  return out;
}

// Keeps transcript order and repeats an id for each segment that carries it, unlike
// side_speaker_ids, which returns a set.
std::vector<std::uint32_t> track_speaker_ids(const std::vector<transcript::ChunkTranscript>& chunks, SideSet sides) {
  std::vector<std::uint32_t> ids;
  for (const auto& chunk : chunks) {
    for (const auto& track : chunk.tracks) {
      const bool wanted = track_on_side(track.track, true) ? sides.mic : sides.system;
      if (!wanted) continue;
      for (const auto& segment : track.segments) {
        if (segment.speaker_id) ids.push_back(*segment.speaker_id);
      }
    }
  }
  return ids;
}

}  // namespace tavik::diarization

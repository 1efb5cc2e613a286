/*
 * Removes segments whose whole text is a listed phrase and shrinks long runs of the same text
 * within a track to one segment. Both steps compare texts through normalize_phrase, so case and
 * outer punctuation make no difference. An optional level callback decides which segment of a run
 * survives.
 */
#include "tavik/transcript/hallucination.h"

#include <algorithm>
#include <vector>

#include "tavik/transcript/segment_edit.h"
#include "unicode_text.h"

namespace tavik::transcript {
namespace {

constexpr std::size_t MIN_REPEAT_RUN = 4;

// The segment of the run [first, end) to keep: the loudest by the track's
// levels, the first on a tie or without levels.
std::size_t kept_of_run(std::size_t first, std::size_t end, const std::vector<float>& levels) {
  if (levels.empty()) return first;
  std::size_t best = first;
  for (std::size_t k = first + 1; k < end; ++k) {
    if (levels[k] > levels[best]) best = k;
  }
  return best;
}

std::size_t filter_track(TrackTranscript& track, const TrackLevels& track_levels) {
  std::vector<Segment>& segments = track.segments;
  const std::size_t before = segments.size();
  // Goes first so that keys, keep and levels all index the remaining segments. It also lets
  // repeats that a listed phrase had split join into one run.
  std::erase_if(segments, [](const Segment& s) { return filter_hallucinations(s.text); });

  std::vector<std::string> keys;
  keys.reserve(segments.size());
  for (const Segment& s : segments) keys.push_back(normalize_phrase(s.text));
  std::vector<bool> keep(segments.size(), true);
  std::vector<float> levels;
  bool asked = false;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    // Three equal segments in a row stay, four become one. Segments with an empty key are never
    // collapsed.
    if (!keys[i].empty() && j - i >= MIN_REPEAT_RUN) {
      // Asked only for a track that has a run: most have none.
      if (!asked && track_levels) {
        levels = track_levels(track);
        // Levels that do not pair up with the segments are discarded, which keeps the first of
        // each run.
        if (levels.size() != segments.size()) levels.clear();
        asked = true;
      }
      const std::size_t kept = kept_of_run(i, j, levels);
      for (std::size_t k = i; k < j; ++k) keep[k] = k == kept;
    }
    i = j;
  }
  retain_by_mask(segments, keep);
  return before - segments.size();
}

}  // namespace

// ">> Thank you!" becomes "thank you".
std::string normalize_phrase(std::string_view text) {
  std::string_view core = detail::trim(text);
  while (!core.empty() && core.front() == '>') core.remove_prefix(1);
  const std::string lowered = detail::to_lower(detail::trim(core));
  return std::string(detail::trim_non_alphanumeric(lowered));
}

// The whole key must match, so a sentence that merely contains a listed phrase stays.
bool filter_hallucinations(std::string_view text) {
  const std::string key = normalize_phrase(text);
  return std::find(HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(), key) != HALLUCINATION_PHRASES.end();
}

std::size_t filter_transcript_hallucinations(SessionTranscript& transcript, const TrackLevels& levels) {
  std::size_t removed = 0;
  for (ChunkTranscript& chunk : transcript.chunks) {
    for (TrackTranscript& track : chunk.tracks) removed += filter_track(track, levels);
  }
  return removed;
}

}  // namespace tavik::transcript

#include "tavik/transcript/hallucination.h"

#include <algorithm>
#include <vector>

#include "tavik/transcript/segment_edit.h"
#include "unicode_text.h"

namespace tavik::transcript {
namespace {

constexpr std::size_t MIN_REPEAT_RUN = 4;

std::size_t filter_track(std::vector<Segment>& segments) {
  const std::size_t before = segments.size();
  std::erase_if(segments, [](const Segment& s) { return filter_hallucinations(s.text); });

  std::vector<std::string> keys;
  keys.reserve(segments.size());
  for (const Segment& s : segments) keys.push_back(normalize_phrase(s.text));
  std::vector<bool> keep(segments.size(), true);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    if (!keys[i].empty() && j - i >= MIN_REPEAT_RUN) {
      for (std::size_t k = i + 1; k < j; ++k) keep[k] = false;
    }
    i = j;
  }
  retain_by_mask(segments, keep);
  return before - segments.size();
}

}  // namespace

std::string normalize_phrase(std::string_view text) {
  std::string_view core = detail::trim(text);
  while (!core.empty() && core.front() == '>') core.remove_prefix(1);
  const std::string lowered = detail::to_lower(detail::trim(core));
  return std::string(detail::trim_non_alphanumeric(lowered));
}

bool filter_hallucinations(std::string_view text) {
  const std::string key = normalize_phrase(text);
  return std::find(HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(), key) != HALLUCINATION_PHRASES.end();
}

std::size_t filter_transcript_hallucinations(SessionTranscript& transcript) {
  std::size_t removed = 0;
  for (ChunkTranscript& chunk : transcript.chunks) {
    for (TrackTranscript& track : chunk.tracks) removed += filter_track(track.segments);
  }
  return removed;
}

}  // namespace tavik::transcript

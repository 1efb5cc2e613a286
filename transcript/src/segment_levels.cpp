/*
 * Measures the level of each segment of a track from its WAV recording. The result is either
 * empty, when there are no segments, no path or no readable audio, or holds one level per segment
 * in the same order.
 */
#include "tavik/transcript/segment_levels.h"

#include "tavik/sealfile/session_location.h"
#include "tavik/transcript/audio_levels.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::transcript {

std::vector<float> track_segment_levels(const TrackTranscript& track, const std::filesystem::path& session_dir) {
  if (track.segments.empty() || track.source_wav_relative.empty()) return {};
  const auto audio = read_wav_tolerant(sealfile::path_join(session_dir, track.source_wav_relative.string()));
  if (!audio) return {};
  std::vector<float> levels;
  levels.reserve(track.segments.size());
  for (const Segment& segment : track.segments) {
    levels.push_back(span_level_dbfs(*audio, segment.start_ms, segment.end_ms));
  }
  return levels;
}

}  // namespace tavik::transcript

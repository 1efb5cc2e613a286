/*
 * Drops transcript segments whose stretch of audio holds nothing but zero samples, since no speech
 * can have been recorded there, and returns how many went.
 */
#include "tavik/transcript/digital_silence.h"

#include <algorithm>
#include <vector>

#include "tavik/sealfile/session_location.h"
#include "tavik/transcript/audio_levels.h"
#include "tavik/transcript/segment_edit.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::transcript {

// A single sample of 1 or −1 is enough to make this false, and so is an empty span.
bool is_digital_silence(std::span<const std::int16_t> samples) {
  return !samples.empty() && std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
}

std::size_t drop_segments_over_digital_silence(SessionTranscript& transcript,
                                               const std::filesystem::path& session_dir) {
  std::size_t dropped = 0;
  for (ChunkTranscript& chunk : transcript.chunks) {
    for (TrackTranscript& track : chunk.tracks) {
      if (track.segments.empty()) continue;
      const auto audio =
          read_wav_tolerant(sealfile::path_join(session_dir, track.source_wav_relative.string()));
      // Without readable audio there is no evidence, so the track keeps its segments.
      if (!audio) continue;
      std::vector<bool> keep(track.segments.size(), true);
      for (std::size_t i = 0; i < track.segments.size(); ++i) {
        const Segment& segment = track.segments[i];
        // A segment wholly past the end of the audio gives an empty span and is therefore kept.
        keep[i] = !is_digital_silence(span_samples(*audio, segment.start_ms, segment.end_ms));
      }
      const std::size_t before = track.segments.size();
      retain_by_mask(track.segments, keep);
      dropped += before - track.segments.size();
    }
  }
  return dropped;
}

}  // namespace tavik::transcript

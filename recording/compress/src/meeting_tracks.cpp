/*
 * Joins the chunks of a meeting into a microphone and a system track of equal length and turns
 * them into one levelled buffer. append_chunk keeps the lengths equal, and
 * levelled_meeting_samples relies on that when it indexes both by the microphone's size. A track
 * gets one gain for its whole length, so loudness differences within it remain.
 */
#include "tavik/compress/meeting_tracks.h"

#include <algorithm>
#include <cmath>

namespace tavik::compress {

void MeetingTracks::append_chunk(const std::vector<std::int16_t>* mic_samples,
                                 const std::vector<std::int16_t>* system_samples) {
  const std::size_t length = std::max(mic_samples != nullptr ? mic_samples->size() : 0,
                                      system_samples != nullptr ? system_samples->size() : 0);
  const auto append = [length](std::vector<std::int16_t>& track, const std::vector<std::int16_t>* samples) {
    const std::size_t start = track.size();
    if (samples != nullptr) track.insert(track.end(), samples->begin(), samples->end());
    // Pads with silence: 3 microphone and 5 system samples make both tracks 5 longer, and a null
    // track gets zeros throughout.
    track.resize(start + length, 0);
  };
  append(mic, mic_samples);
  append(system, system_samples);
}

float track_gain(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 1.0f;
  double squares = 0;
  int peak = 0;
  for (const std::int16_t s : samples) {
    squares += static_cast<double>(s) * s;
    peak = std::max(peak, s < 0 ? -static_cast<int>(s) : static_cast<int>(s));
  }
  const auto rms = static_cast<float>(std::sqrt(squares / static_cast<double>(samples.size())) / 32767.0);
  // Near silence keeps its level; this also keeps a zero out of the division below.
  if (rms <= 0.0001f) return 1.0f;
  float gain = 0.1f / rms;
  const float peak_scale = static_cast<float>(peak) / 32767.0f;
  // An rms of 0.02 asks for a gain of 5, but a peak of 0.5 limits it to 0.95 / 0.5 = 1.9.
  if (peak_scale > 0.0f) gain = std::min(gain, 0.95f / peak_scale);
  return gain;
}

std::int16_t scale_sample(std::int16_t sample, float gain) {
  if (gain == 1.0f) return sample;
  // Halves away from zero, as std::round does, without its library call
  // for every sample of a meeting: the float product and the half add up
  // exactly in double, and the conversion cuts towards zero.
  const float scaled = static_cast<float>(sample) * gain;
  const double rounded = static_cast<double>(scaled) + (scaled < 0.0f ? -0.5 : 0.5);
  // Clamped before the cast, since a double outside the int16 range has no defined conversion.
  return static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

std::vector<std::int16_t> levelled_meeting_samples(const MeetingTracks& tracks, bool stereo) {
  const float mic_gain = track_gain(tracks.mic);
  const std::size_t n = tracks.mic.size();
  if (!stereo) {
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = scale_sample(tracks.mic[i], mic_gain);
    return out;
  }
  const float system_gain = track_gain(tracks.system);
  std::vector<std::int16_t> out(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = scale_sample(tracks.mic[i], mic_gain);
    out[2 * i + 1] = scale_sample(tracks.system[i], system_gain);
  }
  return out;
}

}  // namespace tavik::compress

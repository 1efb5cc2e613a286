#pragma once
// The two tracks of a meeting as the export builds them: chunks laid end to
// end (the shorter track of a chunk padded with zeros), each track brought
// to an RMS of 0.1 of full scale without pushing any sample past 0.95, and
// the pair interleaved (microphone left, system right).
//
// Thread contract: plain values and pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik::compress {

struct MeetingTracks {
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> system;          // always as long as mic
  std::optional<std::uint32_t> sample_rate;  // of the last chunk that contributed

  // Appends one chunk: each present track's samples, then zeros up to the
  // longer of the two. Both absent: nothing.
  void append_chunk(const std::vector<std::int16_t>* mic_samples, const std::vector<std::int16_t>* system_samples);
  bool empty() const { return mic.empty(); }
};

// 1.0 for an empty or near-silent track (RMS at most 0.0001 of full
// scale); otherwise 0.1 / RMS, lowered to 0.95 / peak when that is smaller.
float track_gain(std::span<const std::int16_t> samples);

// The samples times the gain, rounded half away from zero and clamped; a
// gain of exactly 1.0 copies them unchanged.
std::int16_t scale_sample(std::int16_t sample, float gain);

// The encoder's input: (mic, system) pairs interleaved for stereo, or the
// microphone alone for mono; each track levelled by its own gain.
std::vector<std::int16_t> levelled_meeting_samples(const MeetingTracks& tracks, bool stereo);

}  // namespace tavik::compress

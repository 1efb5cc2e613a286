#pragma once
// Reading chunk track files in the recorder's tests, plain or sealed,
// through the program's WAV reader.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tavik/audio_engine/wav_reader.h"

namespace tavik::recorder::testing {

struct TrackFile {
  bool opened = false;
  // A sealed stream its writer never finished (a killed recording): the
  // samples of its whole segments.
  bool unfinished = false;
  std::vector<std::int16_t> samples;
};

// Every sample the file gives before its end (or before a read fails).
inline TrackFile read_track(const std::filesystem::path& path) {
  TrackFile track;
  auto reader = audio_engine::open_wav_file(path);
  if (!reader) return track;
  track.opened = true;
  track.unfinished = reader->unfinished_stream();
  while (true) {
    auto sample = reader->next_i16();
    if (!sample || !*sample) break;
    track.samples.push_back(**sample);
  }
  return track;
}

inline std::vector<std::int16_t> track_samples(const std::filesystem::path& path) { return read_track(path).samples; }

}  // namespace tavik::recorder::testing

#pragma once
// espeak-ng speech at 16 kHz for the echo and dedup tests, made once per
// test process (espeak-ng then sox) and kept in memory.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::transcript::test {

inline const std::vector<std::int16_t>& espeak_speech(const std::string& text) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<std::int16_t>> made;
  static tavik::testing::TempDir dir;
  std::lock_guard lock(mutex);
  auto& samples = made[text];
  if (samples.empty()) {
    const auto raw = dir / ("speech-" + std::to_string(made.size()) + ".wav");
    const auto resampled = dir / ("speech-" + std::to_string(made.size()) + "-16k.wav");
    run_program({"espeak-ng", "-w", raw.string(), text});
    run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", resampled.string()});
    auto audio = read_wav_tolerant(resampled);
    if (!audio || audio->samples.empty()) throw std::runtime_error("no speech from espeak-ng");
    samples = std::move(audio->samples);
  }
  return samples;
}

// The samples scaled by `gain` and shifted later by `delay_ms` (earlier
// when negative), cut to the original length.
inline std::vector<std::int16_t> delayed_copy(const std::vector<std::int16_t>& samples, int delay_ms, double gain,
                                              std::uint32_t rate = 16000) {
  const long shift = static_cast<long>(rate) * delay_ms / 1000;
  std::vector<std::int16_t> out(samples.size(), 0);
  for (long i = 0; i < static_cast<long>(samples.size()); ++i) {
    const long from = i - shift;
    if (from >= 0 && from < static_cast<long>(samples.size())) {
      out[static_cast<std::size_t>(i)] =
          static_cast<std::int16_t>(std::lround(samples[static_cast<std::size_t>(from)] * gain));
    }
  }
  return out;
}

}  // namespace tavik::transcript::test

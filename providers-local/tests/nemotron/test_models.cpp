/*
 * Gives tests the paths of generated model folders and synthesises the audio that drives them.
 * Both variant helpers go through one shared path, whose first use in the process runs the
 * generator, so no path is handed out before that call has returned.
 */
#include "nemotron/test_models.h"

#include <algorithm>

#include "tavik/providers_local_testing/nemotron_fixtures.h"

namespace tavik::providers_local::testing {

const std::filesystem::path& nemotron_models() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_TEST_NEMOTRON_MODELS;
    providers_local_testing::generate_nemotron_models(target, "tiny");
    return target;
  }();
  return path;
}

std::filesystem::path nemotron_variant(const std::string& name) { return nemotron_models() / "nemotron" / name; }
std::filesystem::path diarizer_variant(const std::string& name) { return nemotron_models() / "diarizer" / name; }

std::vector<float> tone_between(std::size_t total_ms, std::size_t start_ms, std::size_t end_ms, double frequency_hz,
                                float amplitude) {
  // For 1000, 200 and 500 ms: 16000 zeros, with 4800 tone samples added from sample 3200. The end
  // must not precede the start, as the subtraction is unsigned.
  std::vector<float> audio(samples_of_ms(total_ms), 0.0f);
  mix_in(audio, providers_local_testing::tone(frequency_hz, amplitude, samples_of_ms(end_ms - start_ms)), start_ms);
  return audio;
}

void mix_in(std::vector<float>& audio, const std::vector<float>& tone, std::size_t start_ms) {
  const std::size_t at = samples_of_ms(start_ms);
  // A tone that runs past the end is cut there; the audio never grows.
  for (std::size_t i = 0; i < tone.size() && at + i < audio.size(); ++i) audio[at + i] += tone[i];
}

}  // namespace tavik::providers_local::testing

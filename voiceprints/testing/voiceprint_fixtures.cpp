#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

namespace tavik::voiceprints_testing {

void generate_voiceprint_models(const std::filesystem::path& folder, const std::string& size) {
  if (std::filesystem::exists(folder)) return;
  // Paths here are the fixtures' own (build and temporary folders).
  const std::string command =
      "python3 '" + std::string(TAVIK_VOICEPRINT_MODEL_GENERATOR) + "' --size " + size + " '" + folder.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

std::vector<float> pulsed_voice(double hz, std::size_t ms, float amplitude, std::size_t on_ms, std::size_t off_ms) {
  std::vector<float> out(samples_of_ms(ms), 0.0f);
  const std::size_t period = samples_of_ms(on_ms + off_ms);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % period >= samples_of_ms(on_ms)) continue;
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

std::vector<std::int16_t> to_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (const float s : samples) out.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
  return out;
}

}  // namespace tavik::voiceprints_testing

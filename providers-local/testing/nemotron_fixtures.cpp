/*
 * Runs the Python generator through the shell to make model folders, and computes sine test audio
 * in memory; the two jobs share no state.
 */
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/testing/shell_quoted.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

namespace tavik::providers_local_testing {

void generate_nemotron_models(const std::filesystem::path& folder, const std::string& size) {
  // Whatever stands at this path is kept whatever `size` asks for, so each size needs a path of
  // its own.
  if (std::filesystem::exists(folder)) return;
  // The generator writes beside the folder and renames it into place.
  const std::string command = "python3 " + tavik::testing::shell_quoted(TAVIK_NEMOTRON_MODEL_GENERATOR) + " --size " +
                              size + " " + tavik::testing::shell_quoted(folder);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

std::vector<float> tone(double frequency_hz, float amplitude, std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    // At 1000 Hz a period is 16 samples, so sample 4 reaches `amplitude`.
    out[i] = amplitude *
             static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

}  // namespace tavik::providers_local_testing

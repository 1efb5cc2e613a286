#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

#include <cstdlib>
#include <stdexcept>

namespace tavik::voiceprints_testing {

void generate_voiceprint_models(const std::filesystem::path& folder, const std::string& size) {
  if (std::filesystem::exists(folder)) return;
  // Paths here are the fixtures' own (build and temporary folders).
  const std::string command =
      "python3 '" + std::string(TAVIK_VOICEPRINT_MODEL_GENERATOR) + "' --size " + size + " '" + folder.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

}  // namespace tavik::voiceprints_testing

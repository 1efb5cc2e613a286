#pragma once
// Speech from espeak-ng as a benchmark's input (whisper_fixtures.h), its
// digest printed under `name` (bench_inputs.h): espeak-ng of another
// version speaks otherwise.

#include <string>
#include <vector>

#include "bench_inputs.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"

namespace tavik::bench {

inline std::vector<float> spoken_input(const std::string& name, const std::string& text, int ms,
                                       const std::string& voice = {}) {
  std::vector<float> audio = providers_local_testing::spoken(text, ms, voice);
  print_input_digest(name, audio);
  return audio;
}

}  // namespace tavik::bench

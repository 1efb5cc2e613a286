#pragma once
// Test fixtures of the Whisper engine: the model our generator writes (made
// once per test run by a CTest fixture, or here when a test binary runs on
// its own) and a few seconds of espeak-ng speech as 16 kHz samples.

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::providers_local::testing {

// The tiny generated model (real vocabulary, random weights).
const std::filesystem::path& generated_model();

// `text` spoken by espeak-ng, 16 kHz mono, padded or cut to `ms`.
std::vector<float> spoken(const std::string& text, int ms);

}  // namespace tavik::providers_local::testing

#pragma once
// Fixtures of the Whisper engine's tests and benchmarks: a whisper.cpp model
// file written by our generator (real vocabulary and special tokens, random
// weights; no trained weights can be downloaded where tests run) and
// speech from espeak-ng as 16 kHz samples. Both run programs and block;
// failures throw, which ends the test or benchmark that asked.

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::providers_local_testing {

// Writes the generated model to `path` ("tiny" for tests, "base" for the
// shape and cost of ggml-base.en.bin), through a temporary sibling so that
// a parallel reader never sees half a file.
void generate_whisper_model(const std::filesystem::path& path, const std::string& size);

// `text` spoken by espeak-ng, 16 kHz mono in ±1.0, padded with silence or
// cut to `ms`; in espeak-ng's default voice, or in `voice` (an espeak-ng
// voice name such as "en+f3") when one is given.
std::vector<float> spoken(const std::string& text, int ms, const std::string& voice = {});

}  // namespace tavik::providers_local_testing

#pragma once
// Fixtures of the streaming recogniser's and diarizer's tests and
// benchmarks: model folders written by our ONNX generator
// (tests/fixtures/nemotron_models.py; no trained weights can be downloaded
// where tests run) and test audio. Generation runs a program and blocks;
// failures throw, which ends the test or benchmark that asked.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::providers_local_testing {

// Writes the generated models under `folder` ("tiny": every test variant in
// nemotron/<variant>/ and diarizer/<variant>/; "base": one recogniser
// folder shaped like the real model), through a temporary sibling that is
// renamed into place. An existing folder is kept.
void generate_nemotron_models(const std::filesystem::path& folder, const std::string& size);

// A sine tone (16 kHz, ±amplitude) of `samples` samples.
std::vector<float> tone(double frequency_hz, float amplitude, std::size_t samples);

}  // namespace tavik::providers_local_testing

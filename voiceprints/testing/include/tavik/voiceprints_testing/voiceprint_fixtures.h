#pragma once
// Fixtures of the voiceprint engine's tests and benchmarks: model folders
// written by our ONNX generator (tests/fixtures/voiceprint_models.py; no
// trained weights can be downloaded where tests run). Generation runs a
// program and blocks; a failure throws, which ends the test or benchmark
// that asked.

#include <filesystem>
#include <string>

namespace tavik::voiceprints_testing {

// Writes the generated models under `folder` ("tiny": every test variant;
// "base": a model folder whose encoder has the real model's shape), through
// a temporary sibling that is renamed into place. An existing folder is
// kept.
void generate_voiceprint_models(const std::filesystem::path& folder, const std::string& size);

}  // namespace tavik::voiceprints_testing

#pragma once
// The generated voiceprint models of the tests (written once per test run
// by a CTest fixture, or here when the test binary runs on its own; see
// tests/fixtures/voiceprint_models.py) and the fixture voices that drive
// them (voiceprint_fixtures.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tavik/voiceprints/voiceprint_models.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::voiceprints::testing {

using voiceprints_testing::TONE_HZ;

const std::filesystem::path& voiceprint_models();
// The folder holding both good models, and one holding two corrupt files.
std::filesystem::path good_model_folder();
std::filesystem::path corrupt_model_folder();
std::filesystem::path encoder_variant(const std::string& name);
std::filesystem::path segmentation_variant(const std::string& name);

// Loaded through the engine's own loaders; a failure fails the test.
EmbeddingModel load_encoder(const std::string& name);
SegmentationModel load_segmenter(const std::string& name);

using voiceprints_testing::pulsed_voice;
using voiceprints_testing::samples_of_ms;
using voiceprints_testing::to_pcm16;

// The threads of this process whose kernel name is `name`.
std::size_t threads_named(const std::string& name);

}  // namespace tavik::voiceprints::testing

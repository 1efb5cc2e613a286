#pragma once
// The generated voiceprint models of the tests (written once per test run
// by a CTest fixture, or here when the test binary runs on its own; see
// tests/fixtures/voiceprint_models.py) and the fixture voices that drive
// them: tones of distinct pitch pulsed on and off. The segmentation model
// hears local speaker s while a tone of TONE_HZ[s] sounds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::voiceprints::testing {

inline constexpr std::array<double, 3> TONE_HZ = {250.0, 600.0, 1300.0};

const std::filesystem::path& voiceprint_models();
// The folder holding both good models, and one holding two corrupt files.
std::filesystem::path good_model_folder();
std::filesystem::path corrupt_model_folder();
std::filesystem::path encoder_variant(const std::string& name);
std::filesystem::path segmentation_variant(const std::string& name);

// Loaded through the engine's own loaders; a failure fails the test.
EmbeddingModel load_encoder(const std::string& name);
SegmentationModel load_segmenter(const std::string& name);

// Samples of `ms` milliseconds at 16 kHz.
constexpr std::size_t samples_of_ms(std::size_t ms) { return ms * 16; }

// A voice of `ms` milliseconds at full scale 1: the tone sounds for on_ms,
// then pauses for off_ms, again and again.
std::vector<float> pulsed_voice(double hz, std::size_t ms, float amplitude = 0.3f, std::size_t on_ms = 400,
                                std::size_t off_ms = 100);

// Full scale 1 to 16-bit samples.
std::vector<std::int16_t> to_pcm16(std::span<const float> samples);

// The threads of this process whose kernel name is `name`.
std::size_t threads_named(const std::string& name);

}  // namespace tavik::voiceprints::testing

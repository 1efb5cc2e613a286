#pragma once
// The generated models of the streaming recogniser's and diarizer's tests
// (written once per test run by a CTest fixture, or here when the test
// binary runs on its own), and the audio that drives them.
//
// The tiny recogniser turns every loud 80 ms encoder frame into one token
// of a schedule that repeats every two windows (see
// tests/fixtures/nemotron_models.py):
//   even windows: ▁he llo - ▁world - ▁um ▁qu
//   odd windows:  ick <unk> ▁the - ▁bro wn ▁fox
// A frame is loud when its loudest log-mel band passes -4; the diarizer
// marks speaker s while the loudest of bands 16s..16s+15 passes -4.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::providers_local::testing {

const std::filesystem::path& nemotron_models();
std::filesystem::path nemotron_variant(const std::string& name);
std::filesystem::path diarizer_variant(const std::string& name);

// Samples of `ms` milliseconds at 16 kHz.
constexpr std::size_t samples_of_ms(std::size_t ms) { return ms * 16; }

// Silence with a 1 kHz tone (amplitude 0.1) over [start_ms, end_ms).
std::vector<float> tone_between(std::size_t total_ms, std::size_t start_ms, std::size_t end_ms,
                                double frequency_hz = 1000.0, float amplitude = 0.1f);

// Adds `tone` into `audio` from `start_ms` on.
void mix_in(std::vector<float>& audio, const std::vector<float>& tone, std::size_t start_ms);

}  // namespace tavik::providers_local::testing

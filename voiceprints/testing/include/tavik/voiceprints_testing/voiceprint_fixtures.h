#pragma once
// Fixtures of the voiceprint engine's tests and benchmarks, and of the
// speaker code built on it: model folders written by our ONNX generator
// (tests/fixtures/voiceprint_models.py; no trained weights can be
// downloaded where tests run) and the fixture voices that drive them:
// tones of distinct pitch pulsed on and off. The generated segmentation
// model hears local speaker s while a tone of TONE_HZ[s] sounds; the
// generated encoder gives tones of different pitch different embeddings.
// Generation runs a program and blocks; a failure throws, which ends the
// test or benchmark that asked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::voiceprints_testing {

// Writes the generated models under `folder` ("tiny": every test variant;
// "base": a model folder whose encoder has the real model's shape), through
// a temporary sibling that is renamed into place. An existing folder is
// kept.
void generate_voiceprint_models(const std::filesystem::path& folder, const std::string& size);

inline constexpr std::array<double, 3> TONE_HZ = {250.0, 600.0, 1300.0};

// Samples of `ms` milliseconds at 16 kHz.
constexpr std::size_t samples_of_ms(std::size_t ms) { return ms * 16; }

// A voice of `ms` milliseconds at full scale 1: the tone sounds for on_ms,
// then pauses for off_ms, again and again.
std::vector<float> pulsed_voice(double hz, std::size_t ms, float amplitude = 0.3f, std::size_t on_ms = 400,
                                std::size_t off_ms = 100);

// Full scale 1 to 16-bit samples.
std::vector<std::int16_t> to_pcm16(std::span<const float> samples);

// WAV files of any shape, for the readers' tests: a 44-byte header as
// `shape` says, then the data bytes as given.
struct WavShape {
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint32_t rate = 16000;
  std::uint16_t format = 1;                              // 1 PCM, 3 float
  std::optional<std::uint32_t> declared = std::nullopt;  // the data length the header claims
};
std::vector<std::uint8_t> wav_bytes(const WavShape& shape, std::span<const std::uint8_t> data);
// Samples as little-endian data bytes.
std::vector<std::uint8_t> pcm16_bytes(std::span<const std::int16_t> samples);
std::vector<std::uint8_t> float_bytes(std::span<const float> samples);

}  // namespace tavik::voiceprints_testing

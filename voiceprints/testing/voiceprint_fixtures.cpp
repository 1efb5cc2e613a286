/*
 * Builds the inputs the voice tests run on: model files made by a Python generator, pulsed sine
 * tones, and in-memory WAV files. A tone starts as float samples, then goes either through 16-bit
 * conversion or straight to raw float bytes. Those bytes become the data part of a WAV whose
 * header fields come from the caller's shape. The byte helpers share one little-endian writer, so
 * the result doesn't depend on the host's byte order.
 */
#include "tavik/testing/shell_quoted.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace tavik::voiceprints_testing {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

void generate_voiceprint_models(const std::filesystem::path& folder, const std::string& size) {
  // An existing folder ends the call, so `size` matters only on the run that creates it.
  if (std::filesystem::exists(folder)) return;
  const std::string command = "python3 " + tavik::testing::shell_quoted(TAVIK_VOICEPRINT_MODEL_GENERATOR) + " --size " +
                              size + " " + tavik::testing::shell_quoted(folder);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

std::vector<float> pulsed_voice(double hz, std::size_t ms, float amplitude, std::size_t on_ms, std::size_t off_ms) {
  std::vector<float> out(samples_of_ms(ms), 0.0f);
  const std::size_t period = samples_of_ms(on_ms + off_ms);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % period >= samples_of_ms(on_ms)) continue;
    // The phase follows the absolute sample index, so the sine runs on beneath the silences
    // instead of restarting at each pulse.
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

std::vector<std::int16_t> to_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  // Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767. Nothing is clamped here, so
  // samples must already lie within -1 to 1.
  for (const float s : samples) out.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
  return out;
}

std::vector<std::uint8_t> wav_bytes(const WavShape& shape, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  // A declared length replaces the real one in both size fields, while the data is still appended
  // whole; header and content can thus disagree on purpose.
  const std::uint32_t declared = shape.declared.value_or(static_cast<std::uint32_t>(data.size()));
  // Bits round up to whole bytes: two channels of 12 bits give 2 * ((12 + 7) / 8) = 4.
  const auto block = static_cast<std::uint16_t>(shape.channels * ((shape.bits + 7) / 8));
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // 36 is what follows this field before the samples: 4 for WAVE, 24 for the format chunk and 8
  // for the data chunk's header.
  put32(out, 36 + declared);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(out, 16);
  put16(out, shape.format);
  put16(out, shape.channels);
  put32(out, shape.rate);
  put32(out, shape.rate * block);
  put16(out, block);
  put16(out, shape.bits);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put32(out, declared);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::uint8_t> pcm16_bytes(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (const std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::vector<std::uint8_t> float_bytes(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 4);
  for (const float s : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &s, sizeof bits);
    put32(out, bits);
  }
  return out;
}

}  // namespace tavik::voiceprints_testing

#pragma once
// The error of denoising a chunk's microphone file: a WAV error (which also
// covers every file and I/O error of the call) shown as "WAV: {}", or a
// failure of the suppression itself shown as "denoise: {}".

#include <cstdint>
#include <string>

namespace tavik::denoise {

struct DenoiseError {
  enum class Kind : std::uint8_t { Wav, Denoise };
  Kind kind = Kind::Denoise;
  std::string message;  // the inner text, without the prefix

  static DenoiseError wav(std::string message) { return {Kind::Wav, std::move(message)}; }
  static DenoiseError denoise(std::string message) { return {Kind::Denoise, std::move(message)}; }

  std::string to_string() const { return (kind == Kind::Wav ? "WAV: " : "denoise: ") + message; }
  bool operator==(const DenoiseError&) const = default;
};

}  // namespace tavik::denoise

#pragma once
// What an audio import gives back, and its error.

#include <cstdint>
#include <string>
#include <vector>

#include "tavik/base/io_error.h"

namespace tavik::audio_import {

// The decoder's output before resampling: mono at the source's rate.
struct DecodedAudio {
  std::vector<float> samples;         // full scale ±1.0
  std::uint32_t sample_rate = 16000;  // 16000 when the file states none
};

// The import's result: 16 kHz mono 16-bit samples and a verdict on how
// usable they sound. A quality issue is not an error.
struct ImportedAudio {
  std::vector<std::int16_t> samples;
  std::string quality_note;  // empty when fine
  float duration_secs = 0.0f;
  bool quality_ok = false;
};

// "io: {}", "could not decode this audio (unsupported or corrupt file): {}"
// or "the file contains no audio".
class ImportError {
 public:
  enum class Kind : std::uint8_t { Io, Decode, NoAudio };

  static ImportError io(base::IoError error);
  static ImportError decode(std::string text);
  static ImportError no_audio();

  Kind kind() const { return m_kind; }
  // The wrapped text (the I/O error's or the decoder's); empty for NoAudio.
  const std::string& detail() const { return m_detail; }
  std::string to_string() const;

 private:
  ImportError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
  Kind m_kind;
  std::string m_detail;
};

}  // namespace tavik::audio_import

#pragma once
// The error of every operation of the voiceprint engine. Diarization turns
// it into a Config error prefixed "voiceprint model: ", and finalize keys on
// the texts of the two model-file kinds, so those texts stay as they are.
//
// Thread contract: a plain value; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tavik/audio_engine/wav_reader.h"
#include "tavik/base/io_error.h"

namespace tavik::voiceprints {

class VoiceprintError {
 public:
  // In declaration order.
  enum class Kind : std::uint8_t { ModelMissing, ModelUnreadable, Runtime, Io, Wav, Decode };

  // "voiceprint model missing: {text}"
  static VoiceprintError model_missing(std::string text) { return {Kind::ModelMissing, std::move(text)}; }
  // "voiceprint model unreadable: {text}"
  static VoiceprintError model_unreadable(std::string text) { return {Kind::ModelUnreadable, std::move(text)}; }
  // "onnxruntime: {ONNX Runtime's own message}"
  static VoiceprintError runtime(std::string text) { return {Kind::Runtime, std::move(text)}; }
  // "io: {the error's text}"
  static VoiceprintError io(base::IoError error);
  // "wav: {the WAV reader's text}"
  static VoiceprintError wav(audio_engine::WavError error);
  // "decode: {text}"
  static VoiceprintError decode(std::string text) { return {Kind::Decode, std::move(text)}; }

  Kind kind() const { return m_kind; }
  // The carried text of the text kinds; the error's own text for Io and Wav.
  const std::string& text() const { return m_text; }
  const std::optional<base::IoError>& io_error() const { return m_io; }
  const std::optional<audio_engine::WavError>& wav_error() const { return m_wav; }

  // The display form.
  std::string to_string() const;

 private:
  VoiceprintError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

  Kind m_kind;
  std::string m_text;
  std::optional<base::IoError> m_io;
  std::optional<audio_engine::WavError> m_wav;
};

template <class T>
using VoiceprintResult = std::expected<T, VoiceprintError>;

}  // namespace tavik::voiceprints

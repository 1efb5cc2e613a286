/*
 * Builds voiceprint errors from I/O and WAV errors and renders each kind with its own prefix. The
 * source error is kept beside its text.
 */
#include "tavik/voiceprints/voiceprint_error.h"

namespace tavik::voiceprints {

VoiceprintError VoiceprintError::io(base::IoError error) {
  // The text must be taken before the next line moves `error` away; to_string later reads only
  // this stored text.
  VoiceprintError out(Kind::Io, error.to_string());
  out.m_io = std::move(error);
  return out;
}

VoiceprintError VoiceprintError::wav(audio_engine::WavError error) {
  VoiceprintError out(Kind::Wav, error.to_string());
  out.m_wav = std::move(error);
  return out;
}

std::string VoiceprintError::to_string() const {
  switch (m_kind) {
    case Kind::ModelMissing: return "voiceprint model missing: " + m_text;
    case Kind::ModelUnreadable: return "voiceprint model unreadable: " + m_text;
    case Kind::Runtime: return "onnxruntime: " + m_text;
    case Kind::Io: return "io: " + m_text;
    case Kind::Wav: return "wav: " + m_text;
    case Kind::Decode: return "decode: " + m_text;
  }
  return m_text;
}

}  // namespace tavik::voiceprints

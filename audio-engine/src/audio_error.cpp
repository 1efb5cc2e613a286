/*
 * Builds each kind of audio error through a named factory and turns it into one line of text. The
 * factories store the bare message, and the kind's prefix is added only when the text is
 * requested. Errors that come from file access also keep the underlying I/O error, so a caller can
 * inspect it instead of parsing the text.
 */
#include "tavik/audio_engine/audio_error.h"

#include <fmt/format.h>

namespace tavik::audio_engine {

AudioError AudioError::io(base::IoError error) {
  // The text is taken before the error is moved into the member; after the move it could no longer
  // be relied on.
  AudioError e(Kind::Io, error.to_string());
  e.m_io = std::move(error);
  return e;
}

AudioError AudioError::wav(std::string message) { return AudioError(Kind::Wav, std::move(message)); }

// Reports as a WAV error but carries the I/O error, unlike the message-only form above.
AudioError AudioError::wav_io(base::IoError error) {
  AudioError e(Kind::Wav, error.to_string());
  e.m_io = std::move(error);
  return e;
}

AudioError AudioError::invalid_frame(std::string message) {
  return AudioError(Kind::InvalidFrame, std::move(message));
}
AudioError AudioError::pipewire(std::string message) { return AudioError(Kind::PipeWire, std::move(message)); }
AudioError AudioError::wasapi(std::string message) { return AudioError(Kind::Wasapi, std::move(message)); }
AudioError AudioError::macos(std::string message) { return AudioError(Kind::MacOs, std::move(message)); }
AudioError AudioError::subprocess(std::string message) {
  return AudioError(Kind::Subprocess, std::move(message));
}
AudioError AudioError::source_not_found(std::string message) {
  return AudioError(Kind::SourceNotFound, std::move(message));
}
AudioError AudioError::unsupported(std::string message) {
  return AudioError(Kind::Unsupported, std::move(message));
}

// Track and path stay separate from the message, which holds just the I/O text; they are joined
// when the error is printed.
AudioError AudioError::track_file(std::string track, std::filesystem::path path, base::IoError error) {
  AudioError e(Kind::TrackFile, error.to_string());
  e.m_io = std::move(error);
  e.m_track = std::move(track);
  e.m_path = std::move(path);
  return e;
}

std::string AudioError::to_string() const {
  switch (m_kind) {
    case Kind::Io:
      return "audio I/O: " + m_message;
    case Kind::Wav:
      return "WAV: " + m_message;
    case Kind::InvalidFrame:
      return "invalid frame: " + m_message;
    case Kind::PipeWire:
      return "PipeWire: " + m_message;
    case Kind::Wasapi:
      return "WASAPI: " + m_message;
    case Kind::MacOs:
      return "macOS audio: " + m_message;
    case Kind::Subprocess:
      return "subprocess: " + m_message;
    case Kind::SourceNotFound:
      return "source not found: " + m_message;
    case Kind::TrackFile:
      return fmt::format("cannot open the {} track file {}: {}", m_track, m_path.string(), m_message);
    case Kind::Unsupported:
      return "audio backend not yet implemented on this platform: " + m_message;
  }
  // Reached only if the kind holds a value outside the cases above.
  return m_message;
}

}  // namespace tavik::audio_engine

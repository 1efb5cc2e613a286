#pragma once
// The error of the audio engine. Each kind is shown as a fixed prefix
// followed by its content, e.g. "invalid frame: writer closed".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tavik/base/io_error.h"

namespace tavik::audio_engine {

class AudioError {
 public:
  enum class Kind : std::uint8_t {
    Io,              // "audio I/O: {}"
    Wav,             // "WAV: {}"
    InvalidFrame,    // "invalid frame: {}"
    PipeWire,        // "PipeWire: {}"
    Wasapi,          // "WASAPI: {}"
    MacOs,           // "macOS audio: {}"
    Subprocess,      // "subprocess: {}"
    SourceNotFound,  // "source not found: {}"
    TrackFile,       // "cannot open the {} track file {}: {}"
    Unsupported,     // "audio backend not yet implemented on this platform: {}"
  };

  static AudioError io(base::IoError error);
  // A WAV error; when it wraps an I/O error, that error is kept.
  static AudioError wav(std::string message);
  static AudioError wav_io(base::IoError error);
  static AudioError invalid_frame(std::string message);
  static AudioError pipewire(std::string message);
  static AudioError wasapi(std::string message);
  static AudioError macos(std::string message);
  static AudioError subprocess(std::string message);
  static AudioError source_not_found(std::string message);
  static AudioError track_file(std::string track, std::filesystem::path path, base::IoError error);
  static AudioError unsupported(std::string message);

  Kind kind() const { return m_kind; }
  // The content after the prefix: the message, or the I/O error's text.
  const std::string& message() const { return m_message; }
  // The I/O error of an Io, TrackFile or I/O-wrapping Wav error.
  const std::optional<base::IoError>& io_error() const { return m_io; }
  // TrackFile only: "mic" or "system", and the file's path.
  const std::string& track() const { return m_track; }
  const std::filesystem::path& path() const { return m_path; }

  // The display text: prefix and content.
  std::string to_string() const;

 private:
  AudioError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

  Kind m_kind;
  std::string m_message;
  std::optional<base::IoError> m_io;
  std::string m_track;
  std::filesystem::path m_path;
};

template <class T>
using AudioResult = std::expected<T, AudioError>;

}  // namespace tavik::audio_engine

#pragma once
// RecordingError: the one error of the recording library (the session
// folder store, the recorder and the work around them). Callers show and
// log it through to_string(); code that must react to a particular failure
// looks at kind().
//
//   RecordingResult<SessionFolder> session = read_manifest(folder);
//   if (!session) TAVIK_LOG_WARN(target, "{}", session.error().to_string());
//
// Thread contract: a plain value; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/wav_reader.h"
#include "tavik/base/io_error.h"

namespace tavik::session_store {

class RecordingError {
 public:
  // In this order; the order is the variant number.
  enum class Kind : std::uint8_t {
    InvalidStateTransition,  // "invalid state transition: \"{from}\" -> \"{to}\""
    SessionDirExists,        // "session directory already exists: {path}"
    SessionDirNotFound,      // "session directory not found: {path}"
    WorkerGone,              // "worker thread panicked or exited unexpectedly"
    AudioEngine,             // "audio-engine error: {audio engine error}"
    Aec,                     // "aec error: {text}"
    Io,                      // "io error at {path}: {I/O error}"
    NoDiarizationRun,        // "no diarization run numbers the speakers of {path}"
    Json,                    // "manifest decode/encode error: {JSON error}"
    Wav,                     // "wav reader/writer (wav) error: {WAV error}"
    WavAt,                   // "wav {path}: {WAV error}"
  };

  // `from` and `to` are the recorder's state names ("Idle", "Recording",
  // "Paused", "Stopped"). The store's form quotes both names; the
  // recorder's own refusal, which the pause and resume commands show,
  // names them bare: "invalid state transition: Paused -> Paused".
  static RecordingError invalid_state_transition(std::string_view from, std::string_view to);
  static RecordingError recorder_state_refused(std::string_view from, std::string_view to);
  static RecordingError session_dir_exists(std::filesystem::path path);
  static RecordingError session_dir_not_found(std::filesystem::path path);
  static RecordingError worker_gone();
  static RecordingError audio_engine(const audio_engine::AudioError& error);
  static RecordingError aec(std::string text);
  static RecordingError io(std::filesystem::path path, base::IoError error);
  static RecordingError no_diarization_run(std::filesystem::path session_folder);
  // A JSON parse or encode failure of any session file, by its message.
  static RecordingError json(std::string message);
  static RecordingError wav(const audio_engine::WavError& error);
  static RecordingError wav_at(const audio_engine::WavFileError& error);

  Kind kind() const { return m_kind; }
  bool is(Kind kind) const { return m_kind == kind; }
  // The path the error names ("" for the kinds without one).
  const std::filesystem::path& path() const { return m_path; }
  // The I/O error of an Io error.
  const std::optional<base::IoError>& io_error() const { return m_io; }
  // The audio engine's error of an AudioEngine error, kept whole so that
  // callers can tell its kind (a track file that did not open, a device
  // that went away) without reading its text.
  const std::optional<audio_engine::AudioError>& audio_error() const { return m_audio; }
  // The text after the variant's own words: the wrapped error's text.
  const std::string& detail() const { return m_detail; }

  std::string to_string() const;

 private:
  RecordingError(Kind kind, std::filesystem::path path, std::string detail)
      : m_kind(kind), m_path(std::move(path)), m_detail(std::move(detail)) {}

  Kind m_kind;
  std::filesystem::path m_path;
  std::string m_detail;
  std::optional<base::IoError> m_io;
  std::optional<audio_engine::AudioError> m_audio;
};

template <class T>
using RecordingResult = std::expected<T, RecordingError>;

}  // namespace tavik::session_store

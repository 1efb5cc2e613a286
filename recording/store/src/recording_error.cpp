/*
 * Builds the store's error values and turns them into text. Each factory fixes a kind and fills
 * the path, the detail text or both, and to_string later picks the sentence by kind and inserts
 * those parts. Errors from the audio engine and from file access are also kept as objects beside
 * their text, while wav errors survive only as text. A new kind therefore needs a factory that
 * fills just the parts its sentence in to_string reads.
 */
#include "tavik/session_store/recording_error.h"

#include <fmt/format.h>

#include "tavik/base/utf8.h"

namespace tavik::session_store {

// The state names are put in quotes, as in "a" -> "b"; recorder_state_refused has the same kind
// but leaves the quotes out. The two can be told apart by their text, not by their kind.
RecordingError RecordingError::invalid_state_transition(std::string_view from, std::string_view to) {
  return RecordingError(Kind::InvalidStateTransition, {}, fmt::format("\"{}\" -> \"{}\"", from, to));
}

RecordingError RecordingError::recorder_state_refused(std::string_view from, std::string_view to) {
  return RecordingError(Kind::InvalidStateTransition, {}, fmt::format("{} -> {}", from, to));
}

RecordingError RecordingError::session_dir_exists(std::filesystem::path path) {
  return RecordingError(Kind::SessionDirExists, std::move(path), {});
}

RecordingError RecordingError::session_dir_not_found(std::filesystem::path path) {
  return RecordingError(Kind::SessionDirNotFound, std::move(path), {});
}

RecordingError RecordingError::worker_gone() { return RecordingError(Kind::WorkerGone, {}, {}); }

// The detail text is rendered at once for to_string, and the error itself is copied into m_audio
// beside it.
RecordingError RecordingError::audio_engine(const audio_engine::AudioError& error) {
  RecordingError e(Kind::AudioEngine, {}, error.to_string());
  e.m_audio = error;
  return e;
}

RecordingError RecordingError::aec(std::string text) { return RecordingError(Kind::Aec, {}, std::move(text)); }

RecordingError RecordingError::io(std::filesystem::path path, base::IoError error) {
  // The text has to be taken here, before the next statement moves the error into m_io.
  RecordingError e(Kind::Io, std::move(path), error.to_string());
  e.m_io = std::move(error);
  return e;
}

// The path is the session folder, not a file in it.
RecordingError RecordingError::no_diarization_run(std::filesystem::path session_folder) {
  return RecordingError(Kind::NoDiarizationRun, std::move(session_folder), {});
}

// Carries just a message and no path. encode_session_meta uses this kind both when building the
// value and when writing it out fails.
RecordingError RecordingError::json(std::string message) { return RecordingError(Kind::Json, {}, std::move(message)); }

RecordingError RecordingError::wav(const audio_engine::WavError& error) {
  return RecordingError(Kind::Wav, {}, error.to_string());
}

// Differs from wav in keeping the file's path, which to_string puts in front of the detail.
RecordingError RecordingError::wav_at(const audio_engine::WavFileError& error) {
  return RecordingError(Kind::WavAt, error.path, error.error.to_string());
}

std::string RecordingError::to_string() const {
  // Paths are shown as this system prints them, with bytes that are not
  // UTF-8 replaced, so the text can go into a log line or a JSON answer.
  const std::string path = base::utf8_lossy(m_path.string());
  // There is no default case, so a compiler that checks enum switches can point out a kind that
  // lacks a sentence.
  switch (m_kind) {
    case Kind::InvalidStateTransition: return "invalid state transition: " + m_detail;
    case Kind::SessionDirExists: return "session directory already exists: " + path;
    case Kind::SessionDirNotFound: return "session directory not found: " + path;
    case Kind::WorkerGone: return "worker thread panicked or exited unexpectedly";
    case Kind::AudioEngine: return "audio-engine error: " + m_detail;
    case Kind::Aec: return "aec error: " + m_detail;
    case Kind::Io: return "io error at " + path + ": " + m_detail;
    case Kind::NoDiarizationRun: return "no diarization run numbers the speakers of " + path;
    case Kind::Json: return "manifest decode/encode error: " + m_detail;
    case Kind::Wav: return "wav reader/writer (wav) error: " + m_detail;
    case Kind::WavAt: return "wav " + path + ": " + m_detail;
  }
  // Reached only if m_kind matches none of the cases; the bare detail is then the best text there
  // is.
  return m_detail;
}

}  // namespace tavik::session_store

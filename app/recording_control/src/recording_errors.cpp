/*
 * Turns recording errors into application errors, picking the kind and wording from what failed.
 * Pause, resume and stop failures of the recorder pass through recording_error_text, which tests
 * the specific causes first and falls back to the error's own text. Manifest failures become
 * config errors with a prefix naming the step. Nothing here keeps state.
 */
#include "tavik/recording_control/recording_errors.h"

#include <fmt/format.h>

namespace tavik::recording_control {

using foundation::AppError;
using session_store::RecordingError;

AppError recording_error_text(const RecordingError& error) {
  const auto& audio = error.audio_error();
  if (error.is(RecordingError::Kind::AudioEngine) && audio &&
      audio->kind() == audio_engine::AudioError::Kind::TrackFile) {
    const std::filesystem::path& path = audio->path();
    // A track at "/rec/a/mic.x" is reported by its folder "/rec/a"; a bare "mic.x" has no parent,
    // so the path itself is named instead of an empty string.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
    const std::string reason = audio->io_error() ? audio->io_error()->to_string() : audio->message();
    return AppError::track_file_open(audio->track(), folder.string(), reason);
  }
  if (error.is(RecordingError::Kind::Io) && error.io_error()) {
    // A file of the session could not be written (a full or vanished
    // drive): the folder and the system's reason, not an audio fault.
    const std::filesystem::path& path = error.path();
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
    return AppError::io(fmt::format("Tavik couldn't write in {}: {}", folder.string(), error.io_error()->to_string()));
  }
  return AppError::recording(error.to_string());
}

bool is_stale_device(const RecordingError& error) {
  const auto& audio = error.audio_error();
  return error.is(RecordingError::Kind::AudioEngine) && audio &&
         audio->kind() == audio_engine::AudioError::Kind::SourceNotFound;
}

AppError manifest_read_error(const RecordingError& error) {
  // The Json kind means the manifest's text could not be parsed; other kinds are reported as a
  // failure to read it.
  const char* prefix = error.is(RecordingError::Kind::Json) ? "parse manifest: " : "read manifest: ";
  return AppError::config(prefix + error.to_string());
}

AppError manifest_write_error(const RecordingError& error) {
  const char* prefix = error.is(RecordingError::Kind::Json) ? "encode manifest: " : "write manifest: ";
  return AppError::config(prefix + error.to_string());
}

}  // namespace tavik::recording_control

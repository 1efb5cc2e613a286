#pragma once
// AppError: the one error every UI command returns to the page. Each
// subsystem keeps its own errors and converts them to an AppError at the
// command boundary, where serialize_app_error turns it into the JSON object
// the page receives (and logs it once).

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tavik/base/io_error.h"
#include "tavik/base/log.h"

namespace tavik::foundation {

// In declaration order; the names are the JSON "kind" values.
enum class AppErrorKind : std::uint8_t {
  NotRecording,
  AlreadyRecording,
  SessionNotFound,
  Recording,
  Transcript,
  Provider,
  Io,
  Config,
  ModelMissing,
  VaultLocked,
  AiJobBusy,
  PreviousRecordingClosing,
  TrackFileOpen,
};

class AppError {
 public:
  static AppError not_recording() { return AppError(AppErrorKind::NotRecording); }
  static AppError already_recording() { return AppError(AppErrorKind::AlreadyRecording); }
  static AppError session_not_found(std::string id) { return AppError(AppErrorKind::SessionNotFound, std::move(id)); }
  static AppError recording(std::string text) { return AppError(AppErrorKind::Recording, std::move(text)); }
  static AppError transcript(std::string text) { return AppError(AppErrorKind::Transcript, std::move(text)); }
  static AppError provider(std::string text) { return AppError(AppErrorKind::Provider, std::move(text)); }
  static AppError io(std::string text) { return AppError(AppErrorKind::Io, std::move(text)); }
  static AppError config(std::string text) { return AppError(AppErrorKind::Config, std::move(text)); }
  // `size` names the missing Whisper model size.
  static AppError model_missing(std::string size) { return AppError(AppErrorKind::ModelMissing, std::move(size)); }
  static AppError vault_locked() { return AppError(AppErrorKind::VaultLocked); }
  static AppError ai_job_busy() { return AppError(AppErrorKind::AiJobBusy); }
  static AppError previous_recording_closing() { return AppError(AppErrorKind::PreviousRecordingClosing); }
  // `track` "system" names the system-audio track, anything else the mic.
  static AppError track_file_open(std::string track, std::string dir, std::string reason);

  AppErrorKind kind() const { return m_kind; }
  // The carried text of a one-text kind, or the size of ModelMissing.
  const std::string& text() const { return m_text; }
  const std::string& size() const { return m_text; }
  const std::string& track() const { return m_track; }
  const std::string& dir() const { return m_dir; }
  const std::string& reason() const { return m_reason; }

  bool operator==(const AppError&) const = default;

 private:
  explicit AppError(AppErrorKind kind, std::string text = {}) : m_kind(kind), m_text(std::move(text)) {}

  AppErrorKind m_kind;
  std::string m_text;
  std::string m_track;
  std::string m_dir;
  std::string m_reason;
};

// "NotRecording", "Io", ... as the JSON member "kind" carries them.
std::string_view app_error_kind_name(AppErrorKind kind);
// "TAVIK-E001" ... the stable code of a kind.
std::string_view app_error_code(AppErrorKind kind);

// The message: the error's ordinary text form in logs and nested messages.
std::string display_app_error(const AppError& error);
// The developer form for log lines: Io("disk full"),
// ModelMissing { size: "base" }.
std::string debug_app_error(const AppError& error);
// The sentence shown to the user.
std::string friendly_message(const AppError& error);
// WARN for the kinds that mean something failed, DEBUG for the expected ones.
base::LogLevel app_error_log_level(AppErrorKind kind);

// An Io error carrying the system's message and "(os error N)".
AppError io_error_from(const base::IoError& error);

// Logs the error once (target "error") and returns the JSON object of a
// failed command: members kind, code, message, friendly, in this order.
std::string serialize_app_error(AppError error);

}  // namespace tavik::foundation

template <>
struct fmt::formatter<tavik::foundation::AppError> : fmt::formatter<std::string_view> {
  auto format(const tavik::foundation::AppError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tavik::foundation::display_app_error(error), ctx);
  }
};

/*
 * Gives an AppError its code, log level and texts, and turns one into the JSON the page receives.
 * One table maps a kind to its name, code and level; separate switches build the terse message,
 * the debug form and the text for the user. serialize_app_error joins the table with the terse and
 * the user's text, and logs the error on the way. Nothing is shared between calls, so a new kind
 * needs its own case in the table and in the switches.
 */
#include "tavik/foundation/app_error.h"

#include "tavik/base/debug_text.h"
#include "tavik/json/writer.h"

namespace tavik::foundation {

namespace {

struct KindInfo {
  std::string_view name;
  std::string_view code;
  base::LogLevel log_level;
};

// The code and name go out in the JSON, and the code in the log line too, so changing one changes
// what a reader of either sees. VaultLocked, for instance, gives "VaultLocked", "TAVIK-E017" and a
// Debug line.
constexpr KindInfo kind_info(AppErrorKind kind) {
  using L = base::LogLevel;
  switch (kind) {
    case AppErrorKind::NotRecording: return {"NotRecording", "TAVIK-E001", L::Debug};
    case AppErrorKind::AlreadyRecording: return {"AlreadyRecording", "TAVIK-E002", L::Debug};
    case AppErrorKind::SessionNotFound: return {"SessionNotFound", "TAVIK-E003", L::Warn};
    case AppErrorKind::Recording: return {"Recording", "TAVIK-E010", L::Warn};
    case AppErrorKind::Transcript: return {"Transcript", "TAVIK-E011", L::Warn};
    case AppErrorKind::Provider: return {"Provider", "TAVIK-E012", L::Warn};
    case AppErrorKind::Io: return {"Io", "TAVIK-E013", L::Warn};
    case AppErrorKind::Config: return {"Config", "TAVIK-E014", L::Warn};
    case AppErrorKind::ModelMissing: return {"ModelMissing", "TAVIK-E016", L::Debug};
    case AppErrorKind::VaultLocked: return {"VaultLocked", "TAVIK-E017", L::Debug};
    case AppErrorKind::AiJobBusy: return {"AiJobBusy", "TAVIK-E019", L::Debug};
    case AppErrorKind::PreviousRecordingClosing: return {"PreviousRecordingClosing", "TAVIK-E020", L::Debug};
    case AppErrorKind::TrackFileOpen: return {"TrackFileOpen", "TAVIK-E021", L::Warn};
  }
  // Reached only by a value outside the cases above, which then passes for Config in name, code
  // and level.
  return {"Config", "TAVIK-E014", L::Warn};
}

}  // namespace

// The parts stay apart because each text places them differently. Track "system", dir "/p" and
// reason "denied" display as "recording: cannot open the system track file in /p: denied".
AppError AppError::track_file_open(std::string track, std::string dir, std::string reason) {
  AppError error(AppErrorKind::TrackFileOpen);
  error.m_track = std::move(track);
  error.m_dir = std::move(dir);
  error.m_reason = std::move(reason);
  return error;
}

std::string_view app_error_kind_name(AppErrorKind kind) { return kind_info(kind).name; }
std::string_view app_error_code(AppErrorKind kind) { return kind_info(kind).code; }
base::LogLevel app_error_log_level(AppErrorKind kind) { return kind_info(kind).log_level; }

// The terse text for logs and the JSON's "message". TrackFileOpen starts with "recording: " just
// as Recording does, so tell the two apart by kind or code, not by this text.
std::string display_app_error(const AppError& e) {
  switch (e.kind()) {
    case AppErrorKind::NotRecording: return "not recording";
    case AppErrorKind::AlreadyRecording: return "already recording";
    case AppErrorKind::SessionNotFound: return "session not found: " + e.text();
    case AppErrorKind::Recording: return "recording: " + e.text();
    case AppErrorKind::Transcript: return "transcript: " + e.text();
    case AppErrorKind::Provider: return "provider: " + e.text();
    case AppErrorKind::Io: return "io: " + e.text();
    case AppErrorKind::Config: return "config: " + e.text();
    case AppErrorKind::ModelMissing: return "model missing: " + e.size();
    case AppErrorKind::VaultLocked: return "vault is locked";
    case AppErrorKind::AiJobBusy: return "an AI task is already running";
    case AppErrorKind::PreviousRecordingClosing: return "previous recording is still closing";
    case AppErrorKind::TrackFileOpen:
      return "recording: cannot open the " + e.track() + " track file in " + e.dir() + ": " + e.reason();
  }
  return {};
}

// Kinds with one text print as Name(text), those with named parts as Name { part: value }, with
// each value passed through debug_quote.
std::string debug_app_error(const AppError& e) {
  const std::string_view name = app_error_kind_name(e.kind());
  switch (e.kind()) {
    case AppErrorKind::SessionNotFound:
    case AppErrorKind::Recording:
    case AppErrorKind::Transcript:
    case AppErrorKind::Provider:
    case AppErrorKind::Io:
    case AppErrorKind::Config:
      return fmt::format("{}({})", name, base::debug_quote(e.text()));
    case AppErrorKind::ModelMissing:
      return fmt::format("{} {{ size: {} }}", name, base::debug_quote(e.size()));
    case AppErrorKind::TrackFileOpen:
      return fmt::format("{} {{ track: {}, dir: {}, reason: {} }}", name, base::debug_quote(e.track()),
                         base::debug_quote(e.dir()), base::debug_quote(e.reason()));
    // Kinds without a payload print as their bare name. A new kind that carries data also lands
    // here, and loses that data, until it gets its own case.
    default:
      return std::string(name);
  }
}

std::string friendly_message(const AppError& e) {
  switch (e.kind()) {
    case AppErrorKind::NotRecording: return "No recording is in progress.";
    case AppErrorKind::AlreadyRecording: return "A recording is already in progress.";
    // The escapes are the UTF-8 bytes of a dash. A hex escape takes in every hex digit that
    // follows it, so the space after \x94 must stay.
    case AppErrorKind::SessionNotFound: return "That meeting couldn't be found \xE2\x80\x94 it may have been deleted.";
    case AppErrorKind::Recording: return "Something went wrong with the audio engine. " + e.text();
    case AppErrorKind::Transcript: return "Couldn't process the transcript. " + e.text();
    case AppErrorKind::Provider:
      return "The AI provider request failed \xE2\x80\x94 check your API key, model, and network. " + e.text();
    case AppErrorKind::Io: return "A file couldn't be read or written. " + e.text();
    // Shown with no lead-in, so whoever makes a Config error must word its text as a full sentence
    // for the user.
    case AppErrorKind::Config: return e.text();
    case AppErrorKind::ModelMissing:
      return "The local Whisper model (" + e.size() + ") hasn't been downloaded yet.";
    case AppErrorKind::VaultLocked: return "The vault is locked. Unlock it to continue.";
    case AppErrorKind::AiJobBusy: return "Another AI task is still running. Wait for it to finish.";
    case AppErrorKind::PreviousRecordingClosing:
      return "The previous recording is still closing. Try again in a moment.";
    case AppErrorKind::TrackFileOpen: {
      // Only the exact track name "system" reads as system audio; any other name is shown as the
      // microphone.
      const std::string track_word = e.track() == "system" ? "system audio" : "microphone";
      return "Recording didn't start: Tavik couldn't create the " + track_word + " file in " + e.dir() + " (" +
             e.reason() +
             "). Check that the drive holding your profile (Settings \xE2\x80\xBA Profile shows where it is) is "
             "connected and writable, then start again.";
    }
  }
  return {};
}

AppError io_error_from(const base::IoError& error) { return AppError::io(error.to_string()); }

// Each call writes a log line, so serialising the same error twice logs it twice.
std::string serialize_app_error(AppError error) {
  const std::string_view code = app_error_code(error.kind());
  const std::string message = display_app_error(error);
  TAVIK_LOG(app_error_log_level(error.kind()), "error", "command error [{}] {}", code, message);
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("kind");
  writer.string(app_error_kind_name(error.kind()));
  writer.key("code");
  writer.string(code);
  writer.key("message");
  writer.string(message);
  writer.key("friendly");
  writer.string(friendly_message(error));
  writer.end_object();
  auto text = writer.take_result();
  if (text) return std::move(*text);
  // The page still gets a value it can show: the writer's failure as text.
  json::Writer fallback(json::Style::Compact);
  // Here the result is a bare JSON string, not an object, so the reader must not count on finding
  // "kind" or "friendly".
  fallback.string(text.error().to_string());
  return fallback.take_text();
}

}  // namespace tavik::foundation

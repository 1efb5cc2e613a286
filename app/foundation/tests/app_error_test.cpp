/*
 * Pins down the texts, codes, log levels and JSON form that each AppError kind presents to the
 * outside. A table with one row per kind drives the main test, which also checks that serializing
 * an error logs it at the kind's level and that no kind lacks a row. The smaller tests cover what
 * the table does not: logging at DEBUG, the wording for the system track, control characters in
 * JSON, and errors made from an OS error number.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "tavik/foundation/app_error.h"
#include "tavik/testing/captured_log.h"

namespace tavik::foundation {
namespace {

using base::LogLevel;

// One row: the error and what each function must make of it. `message` serves the display text,
// the fmt output, the JSON field and the log line alike, so these four cannot drift apart.
struct ErrorCase {
  AppError error;
  std::string kind;
  std::string code;
  std::string message;
  std::string friendly;
  LogLevel level;
  std::string debug;
};

// A std::string rather than a literal, so that + can join it to the literals around it.
const std::string EM_DASH = "\xE2\x80\x94";

// Arguments are chosen to show how they are placed: the quotes in say "hi" must be escaped in the
// debug text but not in the message, and the empty io text leaves "io: " with its trailing space.
// The codes have gaps, for example from E014 to E016, so they cannot be worked out from a kind's
// position.
std::vector<ErrorCase> all_kinds() {
  return {
      {AppError::not_recording(), "NotRecording", "TAVIK-E001", "not recording", "No recording is in progress.",
       LogLevel::Debug, "NotRecording"},
      {AppError::already_recording(), "AlreadyRecording", "TAVIK-E002", "already recording",
       "A recording is already in progress.", LogLevel::Debug, "AlreadyRecording"},
      {AppError::session_not_found("6f1c"), "SessionNotFound", "TAVIK-E003", "session not found: 6f1c",
       "That meeting couldn't be found " + EM_DASH + " it may have been deleted.", LogLevel::Warn,
       "SessionNotFound(\"6f1c\")"},
      {AppError::recording("say \"hi\""), "Recording", "TAVIK-E010", "recording: say \"hi\"",
       "Something went wrong with the audio engine. say \"hi\"", LogLevel::Warn, R"(Recording("say \"hi\""))"},
      {AppError::transcript("bad"), "Transcript", "TAVIK-E011", "transcript: bad",
       "Couldn't process the transcript. bad", LogLevel::Warn, "Transcript(\"bad\")"},
      {AppError::provider("401"), "Provider", "TAVIK-E012", "provider: 401",
       "The AI provider request failed " + EM_DASH + " check your API key, model, and network. 401", LogLevel::Warn,
       "Provider(\"401\")"},
      {AppError::io(""), "Io", "TAVIK-E013", "io: ", "A file couldn't be read or written. ", LogLevel::Warn,
       "Io(\"\")"},
      {AppError::config("Pick a folder first."), "Config", "TAVIK-E014", "config: Pick a folder first.",
       "Pick a folder first.", LogLevel::Warn, "Config(\"Pick a folder first.\")"},
      {AppError::model_missing("base"), "ModelMissing", "TAVIK-E016", "model missing: base",
       "The local Whisper model (base) hasn't been downloaded yet.", LogLevel::Debug,
       "ModelMissing { size: \"base\" }"},
      {AppError::vault_locked(), "VaultLocked", "TAVIK-E017", "vault is locked",
       "The vault is locked. Unlock it to continue.", LogLevel::Debug, "VaultLocked"},
      {AppError::ai_job_busy(), "AiJobBusy", "TAVIK-E019", "an AI task is already running",
       "Another AI task is still running. Wait for it to finish.", LogLevel::Debug, "AiJobBusy"},
      {AppError::previous_recording_closing(), "PreviousRecordingClosing", "TAVIK-E020",
       "previous recording is still closing", "The previous recording is still closing. Try again in a moment.",
       LogLevel::Debug, "PreviousRecordingClosing"},
      {AppError::track_file_open("mic", "rec", "denied"), "TrackFileOpen", "TAVIK-E021",
       "recording: cannot open the mic track file in rec: denied",
       "Recording didn't start: Tavik couldn't create the microphone file in rec (denied). Check that the drive "
       "holding your profile (Settings \xE2\x80\xBA Profile shows where it is) is connected and writable, then "
       "start again.",
       LogLevel::Warn, R"(TrackFileOpen { track: "mic", dir: "rec", reason: "denied" })"},
  };
}

// Escapes quotes and backslashes only, which is enough for the table because no row holds a
// control character. It is written apart from the serializer, so the expected JSON does not depend
// on the code under test.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Runs each row through all the functions; SCOPED_TRACE names the kind in a failure, since the
// rows share the same lines.
TEST(AppErrorTable, EveryKindHasItsCodeTextsLevelAndJsonShape) {
  for (const ErrorCase& c : all_kinds()) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(app_error_kind_name(c.error.kind()), c.kind);
    EXPECT_EQ(app_error_code(c.error.kind()), c.code);
    EXPECT_EQ(display_app_error(c.error), c.message);
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    EXPECT_EQ(friendly_message(c.error), c.friendly);
    EXPECT_EQ(debug_app_error(c.error), c.debug);
    EXPECT_EQ(app_error_log_level(c.error.kind()), c.level);

    // Must exist before serialize_app_error runs, because that call writes the log line. At INFO a
    // Warn kind leaves exactly one record and a Debug kind none.
    testing::CapturedLog log(LogLevel::Info);
    const std::string json = serialize_app_error(c.error);
    EXPECT_EQ(json, "{\"kind\":" + json_string(c.kind) + ",\"code\":" + json_string(c.code) +
                        ",\"message\":" + json_string(c.message) + ",\"friendly\":" + json_string(c.friendly) + "}");
    const auto records = log.records();
    if (c.level == LogLevel::Warn) {
      // Stops the test on a wrong count, as records[0] on an empty list would be undefined.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, LogLevel::Warn);
      EXPECT_EQ(records[0].target, "error");
      EXPECT_EQ(records[0].message, "command error [" + c.code + "] " + c.message);
    } else {
      EXPECT_TRUE(records.empty()) << "a DEBUG kind must not log while the log runs at INFO";
    }
  }
  // Walks the enum values from 0 up to TrackFileOpen and wants a row for each. A kind placed after
  // TrackFileOpen is outside this range, so the bound has to move along with it.
  std::set<AppErrorKind> covered;
  for (const ErrorCase& c : all_kinds()) covered.insert(c.error.kind());
  for (int k = 0; k <= static_cast<int>(AppErrorKind::TrackFileOpen); ++k) {
    EXPECT_TRUE(covered.contains(static_cast<AppErrorKind>(k))) << "kind " << k << " has no row";
  }
}

// The counterpart of the INFO run above: with the log at DEBUG the same kind of error does leave a
// record, so its silence there comes from the level alone.
TEST(AppErrorTable, DebugKindsLogWhenDebugIsOn) {
  testing::CapturedLog log(LogLevel::Debug);
  (void)serialize_app_error(AppError::vault_locked());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Debug);
  EXPECT_EQ(records[0].message, "command error [TAVIK-E017] vault is locked");
}

// The friendly text turns the track name "system" into "system audio", as the table's "mic" row
// becomes "microphone", while the display text keeps the name it was given.
TEST(AppError, SystemTrackSaysSystemAudioButKeepsTheRawTrackInTheMessage) {
  const AppError error = AppError::track_file_open("system", "/p/sessions/x", "No space left on device");
  EXPECT_EQ(display_app_error(error), "recording: cannot open the system track file in /p/sessions/x: No space "
                                      "left on device");
  // Compares only the start, up to the reason; the table row checks the rest of the sentence.
  EXPECT_TRUE(friendly_message(error).starts_with(
      "Recording didn't start: Tavik couldn't create the system audio file in /p/sessions/x (No space left"));
}

TEST(AppError, ControlCharactersAreEscapedInTheJsonObject) {
  const std::string json = serialize_app_error(AppError::io("line1\nline2\t\x01"));
  EXPECT_NE(json.find(R"("message":"io: line1\nline2\t\u0001")"), std::string::npos) << json;
}

// EACCES is 13 on Linux, which gives the number at the end; the text before it is the system's own
// description.
TEST(AppError, IoErrorFromAnOsErrorEndsWithItsNumber) {
  const AppError error = io_error_from(base::IoError::from_os(EACCES));
  EXPECT_EQ(error.kind(), AppErrorKind::Io);
  EXPECT_EQ(display_app_error(error), "io: Permission denied (os error 13)");
}

}  // namespace
}  // namespace tavik::foundation

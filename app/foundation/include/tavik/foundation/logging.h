#pragma once
// The application's log: one file per local day in the profile's logs
// folder ("tavik-<machine tag>-<YYYY-MM-DD>.log"), warnings and errors
// copied to standard error, the native speech libraries' own log output
// forwarded into it, and files older than seven days deleted at start-up.
// The day's file and the folder's logs together stay within a size bound.
//
// Every library logs through the base/log.h facade with its module path as
// the target; init_logging installs the outputs once per process.
//
// Thread contract: init_logging runs once on the main thread at start-up;
// the helpers are pure and run on any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/base/log.h"

namespace tavik::foundation {

// The targets under which whisper.cpp's and ggml's own messages arrive.
inline constexpr std::string_view LOG_TARGET_WHISPER = "whisper";
inline constexpr std::string_view LOG_TARGET_GGML = "ggml";

// Targets of chatty libraries whose records the day file caps below its
// base level. A cap covers the target itself and every target below it
// ("curl" covers "curl::multi"). Code that forwards a library's log uses
// these targets.
struct LogTargetCap {
  std::string_view target;
  base::LogLevel cap;
};
inline constexpr std::array<LogTargetCap, 10> LOG_TARGET_CAPS = {{
    // The HTTP server library, its I/O layer, the HTTP client, the window
    // toolkit, tracing spans and the web view.
    {"beast", base::LogLevel::Info},
    {"asio", base::LogLevel::Info},
    {"curl", base::LogLevel::Info},
    {"gtk", base::LogLevel::Info},
    {"tracing", base::LogLevel::Info},
    {"webkit", base::LogLevel::Info},
    // Speech recognition, its tensor library, the noise-suppression model
    // and ONNX Runtime.
    {LOG_TARGET_WHISPER, base::LogLevel::Warn},
    {LOG_TARGET_GGML, base::LogLevel::Warn},
    {"rnnoise", base::LogLevel::Warn},
    {"onnxruntime", base::LogLevel::Warn},
}};

// The most verbose level the day file writes for a target.
base::LogLevel file_level_for_target(std::string_view target, base::LogLevel base_level);

// A wall-clock instant broken down in the machine's local time zone.
struct LocalTimestamp {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
LocalTimestamp to_local_timestamp(std::chrono::system_clock::time_point instant);
// "2025-03-04T09:15:02.123"
std::string format_local_timestamp(const LocalTimestamp& ts);
// "2025-03-04"
std::string format_local_date(const LocalTimestamp& ts);

// The day file's line, without its line feed:
// "2025-03-04T09:15:02.123 [INFO  commands::settings] settings saved".
std::string format_log_line(const LocalTimestamp& ts, base::LogLevel level, std::string_view target,
                            std::string_view message);
// Standard error's line, without its line feed: "[WARN settings] ...".
std::string format_stderr_line(base::LogLevel level, std::string_view target, std::string_view message);

// The host name lower-cased with every other character (each UTF-8
// character counts once) turned into "-", outer "-" removed, cut to 24
// characters, "host" when nothing is left; "unknown-machine" stands in
// for a missing host name.
std::string machine_log_tag(const std::optional<std::string>& host);
// "tavik-<tag>-<date>.log"
std::string log_file_name(std::string_view tag, std::string_view local_date);

// Whether a ggml message is the harmless GPU capability probe that
// standard error leaves out.
bool is_ggml_metal_noise(std::string_view message);
// The note the day file appends to such a message.
inline constexpr std::string_view METAL_NOISE_NOTE = "[tensor-capability probe only; standard Metal backend still engages]";

// Deletes the log files of this application ("tavik-*.log" and
// "tavik.log.*") last written more than seven days before `now`, and the
// copies of a day's file that a process ending during a cut left
// ("tavik-*.log.tmp.<pid>.<n>", or ".pending.tmp.<pid>.<n>" where the file
// system has no unnamed files), by the rule of every writer's temporary
// (session_store/leftover_temporaries.h). Every failure is ignored; other
// files are never touched.
void prune_old_logs(const std::filesystem::path& logs_dir, std::chrono::system_clock::time_point now);

using LogClock = std::function<std::chrono::system_clock::time_point()>;
using StderrWriter = std::function<void(std::string_view line)>;

// How large the log may grow, so that nothing that logs in a loop can fill
// the disk that holds the recordings. A day's file that grows towards
// `per_day_bytes` is cut to the day's first lines, the first lines of each
// run of the program that day (its start-up), marked gaps that keep the
// first warning or error of each kind dropped, and its newest lines (a
// support case needs the start-up and the first error); no record waits
// for a cut, and those that come too fast while one runs are counted in
// the file. Standard error takes at most `per_day_bytes` a day, and at
// most a few lines a minute of any one kind, the rest counted within
// seconds of the minute's end. This application's log files together stay
// within `total_bytes`: when the day log starts, after each cut and every
// few seconds, the least recently written others go until they and the
// day's file grown to its bound hold the total, files that came in while
// the program runs included. Recording all day long, the performance line
// every ten seconds comes to about 2 MB, so the day's bound leaves room
// for DEBUG, and the total holds five full days.
struct LogFileBounds {
  std::uint64_t per_day_bytes = 8ull << 20;
  std::uint64_t total_bytes = 40ull << 20;
};

// What init_logging reads from the world; tests replace parts of it.
struct LoggingOptions {
  LogClock clock;                  // the system clock when empty
  StderrWriter stderr_writer;      // the process's standard error when empty
  std::optional<std::string> host; // the host name; read from the system when unset
  bool host_given = false;         // whether `host` is to be used
  bool forward_native_logs = true; // point whisper.cpp and ggml at the log
  LogFileBounds bounds;
  // Runs on the day file's cutting thread while a cut is under way, before
  // the new file takes the old one's place; tests hold a cut there.
  std::function<void()> during_cut;
};

// Creates the logs folder, installs the day file (INFO, or DEBUG when
// `verbose`) and standard error (WARN) as the process's logger, forwards
// the native libraries' logs (once per process), deletes old log files and
// returns today's file path. Errors: "create logs dir: ..." and
// "install logger: ...".
std::expected<std::filesystem::path, std::string> init_logging(const std::filesystem::path& logs_dir, bool verbose,
                                                               const LoggingOptions& options = {});

// Waits until the installed day file has no cut asked for or under way
// (its cuts run on a thread of their own); nothing without one. For tests
// and for the end of the process.
void settle_logging();

// Points whisper.cpp's and ggml's log callbacks at the facade, at most once
// per process.
void forward_native_logs();
// The callback both libraries get, exposed so tests can feed it: `level`
// is ggml's level number (1 debug, 2 info, 3 warn, 4 error, 5 continue
// the previous message), `target` the target of the library.
void forward_native_log_message(int level, std::string_view text, std::string_view target);

}  // namespace tavik::foundation

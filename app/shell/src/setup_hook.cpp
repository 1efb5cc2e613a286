/*
 * Holds the steps of the shell's start: it locates the executable's folder, points environment
 * variables at the model folders beneath it, logs which models are not ready, backfills the
 * onboarding marker, and handles the vault's unlocking and the services that wait for it. It also
 * judges which pages may use the microphone and merges bursts of device events into single
 * notifications. The steps share no variables here; they work through the process environment, the
 * profile folder and the callbacks they are given. Most failures are logged or skipped so that the
 * start goes on.
 */
#include "tavik/shell/setup_hook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/commands/first_run.h"
#include "tavik/commands/status_records.h"
#include "tavik/embeddings/sentence_embedder.h"
#include "tavik/foundation/bootstrap.h"
#include "tavik/voiceprints/voice_model_check.h"

namespace tavik::shell {

namespace {

// Gives, for example, "speaker models missing: /m (no file); voice names wait for x.sh". Every
// state except Unreadable reads as missing, so a Ready status must not be passed in.
std::string waiting_note(std::string_view what, const commands::VoiceModelStatus& status, std::string_view features,
                         std::string_view command) {
  std::string note = std::string(what) + (status.state == commands::VoiceModelState::Unreadable ? " unreadable: " : " missing: ");
  note += status.path;
  if (status.error) note += " (" + *status.error + ")";
  note += "; " + std::string(features) + " wait for " + std::string(command);
  return note;
}

// stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
// does not.
bool names_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> resource_folder() {
  // readlink writes no terminating zero, so the string below is built from the returned length.
  char buffer[PATH_MAX + 1] = {};
  const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0) return std::nullopt;
  const std::filesystem::path exe(std::string(buffer, static_cast<std::size_t>(length)));
  if (!exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

void apply_model_folders(const std::filesystem::path& resource_dir) {
  for (const ModelFolder& folder : MODEL_FOLDERS) {
    const std::filesystem::path path = resource_dir / folder.relative;
    if (!names_directory(path)) continue;
    // The 1 passed to setenv replaces a value inherited from the environment, while a folder that
    // does not exist leaves the variable as it was. The change affects the whole process, so it
    // belongs before other threads read the environment.
    const std::string variable(folder.variable);
    ::setenv(variable.c_str(), path.c_str(), 1);
    TAVIK_LOG_INFO(log_target::TAVIK_APP, "{}: {}", variable, path.string());
  }
}

std::vector<std::string> waiting_model_notes(const commands::VoiceModelStatus& speakers,
                                             const commands::VoiceModelStatus& sentences) {
  std::vector<std::string> notes;
  // Each model is judged by itself: none, one or both may add a note, speakers first. An empty
  // list means both are ready.
  if (speakers.state != commands::VoiceModelState::Ready) {
    notes.push_back(waiting_note("speaker models", speakers, "speaker groups, voice names and live speaker names",
                                 "scripts/download-voiceprints.sh"));
  }
  if (sentences.state != commands::VoiceModelState::Ready) {
    notes.push_back(waiting_note("sentence-embedding model", sentences,
                                 "library questions, search by meaning and the MCP meeting search",
                                 "scripts/download-embeddings.sh"));
  }
  return notes;
}

void log_waiting_models() {
  const auto notes =
      waiting_model_notes(commands::voice_model_status_body(voiceprints::voiceprint_model_dir()),
                          commands::embedding_model_status_body(embeddings::embeddings_model_dir()));
  for (const std::string& note : notes) TAVIK_LOG_WARN(log_target::TAVIK_APP, "{}", note);
}

void backfill_onboarding_marker(const std::filesystem::path& profile) {
  if (commands::onboarding_complete()) return;
  auto bootstrap = foundation::read_bootstrap();
  // A failed read and a bootstrap that is not there both end the step without a marker.
  if (!bootstrap || !*bootstrap) return;
  struct stat info {};
  // An existing vault file is taken as the sign that this profile was set up before. A directory
  // of that name does not count.
  if (::stat((profile / "keys.vault.json").c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
  if (auto written = commands::write_onboarding_complete(); !written) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "onboarding: backfill marker failed: {}", written.error().to_string());
  }
}

void unlock_machine_vault_at_start(const std::function<std::expected<bool, foundation::AppError>()>& unlock) {
  // Three outcomes: an error is logged as a warning, true as an unlock, and false passes silently.
  // None of them stops the start.
  auto unlocked = unlock();
  if (!unlocked) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "vault: machine-mode auto-unlock failed: {}",
                   foundation::display_app_error(unlocked.error()));
  } else if (*unlocked) {
    TAVIK_LOG_INFO(log_target::TAVIK_APP, "vault: auto-unlocked (machine mode)");
  }
}

void start_vault_services_when_open(bool open, const std::function<void()>& start) {
  if (!open) {
    TAVIK_LOG_INFO(log_target::TAVIK_APP, "waiting for the vault to be unlocked");
    return;
  }
  if (start) start();
}

bool grants_microphone(std::string_view page_uri, std::string_view app_origin) {
  if (!page_uri.starts_with(app_origin)) return false;
  if (page_uri.size() == app_origin.size()) return true;
  const char next = page_uri[app_origin.size()];
  return next == '/' || next == '?' || next == '#';
}

void forward_topology_changes(audio_engine::DeviceEventReceiver& events, const std::function<void()>& sources_changed,
                              std::stop_token stop, std::chrono::milliseconds burst) {
  using Clock = std::chrono::steady_clock;
  while (!stop.stop_requested()) {
    std::optional<audio_engine::DeviceEvent> event;
    // The one-second limit lets an idle loop notice a stop request without an event arriving.
    const auto status = events.recv_until(Clock::now() + std::chrono::seconds(1), event);
    if (status == audio_engine::RecvStatus::Closed) return;
    // A timeout brings no event, so this check must come before the event is read.
    if (status == audio_engine::RecvStatus::Timeout) continue;
    // The first two kinds are a device arriving and a device leaving.
    if (event->index() > 1) continue;
    // The end is fixed at the first event and later ones do not extend it. With a burst of 300 ms,
    // events at 0, 100 and 250 ms give one call at about 300 ms, and a steady stream cannot
    // postpone it.
    const auto end = Clock::now() + burst;
    bool closed = false;
    while (!closed && Clock::now() < end) {
      std::optional<audio_engine::DeviceEvent> absorbed;
      closed = events.recv_until(end, absorbed) == audio_engine::RecvStatus::Closed;
    }
    sources_changed();
    // Checked after the call, so a change seen just before the channel closed is still reported.
    if (closed) return;
  }
}

}  // namespace tavik::shell

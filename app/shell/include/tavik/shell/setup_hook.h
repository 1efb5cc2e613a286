#pragma once
// The set-up hook: what the application starts once it exists, in a fixed
// order (the application runs them from run(), on the UI thread, before the
// event loop). The steps of subsystems that are not part of the application
// yet are hooks in SetupHooks, filled at assembly as those subsystems land;
// an empty hook is skipped. The steps below are the ones the shell carries
// out itself, each testable on its own.
//
// Thread contract: run on the UI thread, except forward_topology_changes,
// which is the body of the thread "tavik-ui-topology".

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/audio_engine/device_event.h"
#include "tavik/foundation/app_error.h"
#include "tavik/shell/shell_listeners.h"

namespace tavik::commands {
struct VoiceModelStatus;
}

namespace tavik::shell {

struct SetupHooks {
  // Loads the download queue and starts its worker.
  std::function<void()> start_download_queue;
  // Starts the sleep reaction thread and the suspend/resume monitor.
  std::function<void()> start_sleep_reaction;
  // Starts "tavik-telemetry-log".
  std::function<void()> start_telemetry;
  // Starts "tavik-meeting-detect" (meeting reminders).
  std::function<void()> start_meeting_detection;
  // Makes the text the record hotkey (none: no hotkey).
  std::function<std::expected<void, foundation::AppError>(const std::optional<std::string>&)> register_record_hotkey;
  // Starts the workflow engine.
  std::function<void()> start_workflow_engine;
  // Enqueues the workflows of a finished meeting; the library listener is
  // registered only with it.
  FinalizedWorkflows run_finalized_workflows;
};

// The model folders that the resource folder may ship, with the variable
// that points the models' readers at each.
struct ModelFolder {
  std::string_view relative;
  std::string_view variable;
};
inline constexpr ModelFolder MODEL_FOLDERS[] = {
    {"models/voiceprints", "TAVIK_VOICEPRINT_DIR"},        {"models/whisper", "TAVIK_WHISPER_MODEL_DIR"},
    {"models/nemotron", "TAVIK_NEMOTRON_MODEL_DIR"},       {"models/embeddings", "TAVIK_EMBED_DIR"},
    {"models/nemotron3-diar", "TAVIK_NEMOTRON3_DIAR_DIR"},
};

// The application's resource folder: the folder that holds the running
// executable; nothing when the executable's path cannot be read.
std::optional<std::filesystem::path> resource_folder();

// Points each variable at its folder when that exists in the resource
// folder as a directory (after links), replacing a value the environment
// had, and logs "{variable}: {path}" at INFO. Other variables stay as they
// are.
void apply_model_folders(const std::filesystem::path& resource_dir);

// What waits for the model folders that are not ready, one line each: the
// speaker models (speaker groups, voice names, live speaker names) and the
// sentence-embedding model (library questions, search by meaning, the MCP
// meeting search), each with the state, the file and the command that
// fetches it. Empty when both are ready.
std::vector<std::string> waiting_model_notes(const commands::VoiceModelStatus& speakers,
                                             const commands::VoiceModelStatus& sentences);

// Looks at both model folders as the models' readers will find them (after
// apply_model_folders) and logs each waiting_model_notes line at WARN, so a
// start without the models says what they hold back.
void log_waiting_models();

// Writes the onboarding marker for an installation set up before the
// marker existed: only when it is missing, bootstrap.json reads as a record
// and the profile holds keys.vault.json (after links, not a folder). A
// failed write is logged at WARN "onboarding: backfill marker failed: {}".
void backfill_onboarding_marker(const std::filesystem::path& profile);

// The machine-mode unlock of the set-up: INFO "vault: auto-unlocked
// (machine mode)" when `unlock` opened the vault, WARN "vault: machine-mode
// auto-unlock failed: {}" when it failed (the vault stays locked), nothing
// when there was nothing to unlock.
void unlock_machine_vault_at_start(const std::function<std::expected<bool, foundation::AppError>()>& unlock);

// The last vault step of the set-up: runs `start` (the services that need
// the open vault) when the vault is open; otherwise logs INFO "waiting for
// the vault to be unlocked" and they start when the user unlocks.
void start_vault_services_when_open(bool open, const std::function<void()>& start);

// Whether the page at this address may use the microphone: the app's own
// origin exactly, or followed by "/", "?" or "#" (a host that merely begins
// like it does not count).
bool grants_microphone(std::string_view page_uri, std::string_view app_origin);

// The body of "tavik-ui-topology": a device arriving or leaving opens a
// burst of 300 ms in which further messages are absorbed; at its end (or
// when the channel closes) `sources_changed` runs once. Other messages
// outside a burst are dropped. Ends when the channel closes or the stop
// token fires.
void forward_topology_changes(audio_engine::DeviceEventReceiver& events, const std::function<void()>& sources_changed,
                              std::stop_token stop, std::chrono::milliseconds burst = std::chrono::milliseconds(300));

}  // namespace tavik::shell

#pragma once
// The speech-recognition models of this machine: where a model's files are
// found (the profile's models folder, then the folder its environment
// variable names), which installed model is in use, the page's model list,
// choosing and deleting a model, and the install the download queue runs
// for a speech model. Every operation takes the catalogue the profile's
// download queue holds, and nothing is cached: each call looks at the disk.
//
// Thread contract: any thread; install_speech_model blocks for the whole
// download and runs on the queue's job thread.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/commands/answer.h"
#include "tavik/foundation/app_state.h"
#include "tavik/providers_http/download_queue.h"
#include "tavik/providers_http/model_catalogue.h"

namespace tavik::commands {

struct AsrEnvDirs {
  std::optional<std::filesystem::path> whisper;   // TAVIK_WHISPER_MODEL_DIR
  std::optional<std::filesystem::path> nemotron;  // TAVIK_NEMOTRON_MODEL_DIR
};
// Read afresh at every call; an unset variable is no folder.
AsrEnvDirs asr_env_dirs();

// The first complete copy: the Whisper file or the Nemotron folder.
std::optional<std::filesystem::path> resolve_asr_model(const providers_http::ModelRow& row,
                                                       const std::filesystem::path& models, const AsrEnvDirs& env);
// The profile's copy, complete or not.
std::optional<std::filesystem::path> asr_profile_copy(const providers_http::ModelRow& row,
                                                      const std::filesystem::path& models);

using InstalledAsrModels = std::vector<std::pair<providers_http::ModelRow, std::filesystem::path>>;
// The stored choice first when installed, then the streaming recogniser,
// Whisper base.en, then the catalogue in order; each model at most once.
InstalledAsrModels installed_asr_models(const providers_http::ModelCatalogue& catalogue,
                                        const foundation::MachineSettings& settings,
                                        const std::filesystem::path& models, const AsrEnvDirs& env);
// The same for the profile, its settings and its queue's catalogue.
InstalledAsrModels installed_asr_models(foundation::AppState& state);

struct SetupSpeechModel {
  const providers_http::ModelRow* row = nullptr;  // none: the catalogue has neither row
  bool installed = false;
};
// The speech model a new profile is set up with: the streaming recogniser
// when it is installed or a host of the catalogue serves it, else Whisper
// base.en from its public host.
SetupSpeechModel setup_speech_model(const providers_http::ModelCatalogue& catalogue,
                                    const std::filesystem::path& models, const AsrEnvDirs& env);

struct AsrModelRow {
  std::string id;
  std::string engine;
  std::string display;
  bool installed = false;
  bool active = false;
  bool bundled_floor = false;
  bool profile_copy = false;
  bool multilingual = false;
  std::uint64_t bytes = 0;
  std::string license;
  std::string license_url;
};
// The catalogue's speech rows but the OS-managed one, in order; a row this
// build can neither find on disk nor download is left out.
std::vector<AsrModelRow> list_asr_model_rows(foundation::AppState& state);
std::string serialize_asr_model_rows(const std::vector<AsrModelRow>& rows);

std::expected<void, foundation::AppError> set_active_asr(foundation::AppState& state, std::string_view id);
std::expected<void, foundation::AppError> remove_asr_model(foundation::AppState& state, std::string_view id);

// A failed install: the entry's error, whether another attempt a minute
// later cannot help (the host was never reached, has no such file, or sent
// other bytes than the pins), and whether its last try could not reach the
// host (the queue tries again when the network comes back).
struct InstallFailure {
  foundation::AppError error;
  bool final = false;
  bool unreachable = false;
};

// The queue's job for kinds "asr" and "sa-assets".
std::expected<void, InstallFailure> install_speech_model(foundation::AppState& state, std::string_view id,
                                                         const providers_http::JobSignals& signals,
                                                         const providers_http::ProgressReporter& report);

// The queue's job for kind "llm": downloads the built-in model's files
// into "<models>/llm". What follows an install (selection, warm-up) belongs
// to the built-in model.
std::expected<void, InstallFailure> install_builtin_model(foundation::AppState& state, std::string_view id,
                                                          const providers_http::JobSignals& signals,
                                                          const providers_http::ProgressReporter& report);

// A streaming recogniser set up by hand with its files directly in
// "<models>/nemotron" is moved into its own folder "<models>/nemotron/<id>",
// where the catalogue looks for it. Once, at start-up; nothing happens when
// that folder exists already.
void adopt_loose_streaming_model(const providers_http::ModelCatalogue& catalogue, const std::filesystem::path& models);

// The page commands. `emit_models_changed` announces "models:changed" and
// runs on a thread of its own; `emit_queue` sends "download-queue:changed".
Answer list_asr_models_command(foundation::AppState& state);
Answer set_active_asr_model_command(foundation::AppState& state, std::string_view id,
                                    const std::function<void()>& emit_models_changed);
Answer delete_asr_model_command(foundation::AppState& state, std::string_view id,
                                const std::function<void()>& emit_queue,
                                const std::function<void()>& emit_models_changed);

// The download queue's page commands. The built-in model's requests go
// through its own module: `builtin_enqueue` queues it (unless installed or
// queued) and `builtin_delete` is what cancelling it means: its download
// stops and an installed copy goes too. Without them this build cannot run
// the model: asking for it is refused as on a machine that cannot run it and
// cancelling it stops its download only.
using BuiltinRoute = std::function<std::expected<void, foundation::AppError>()>;
Answer download_queue_status_command(foundation::AppState& state);
Answer download_queue_retry_command(foundation::AppState& state, std::string_view id,
                                    const std::function<void()>& emit_queue);
Answer download_queue_cancel_command(foundation::AppState& state, std::string_view id,
                                     const std::function<void()>& emit_queue, const BuiltinRoute& builtin_delete = {});
Answer download_queue_enqueue_command(foundation::AppState& state, providers_http::DownloadKind kind,
                                      std::string_view id, const std::function<void()>& emit_queue,
                                      const BuiltinRoute& builtin_enqueue = {});

// The refusal of the built-in model on this machine.
inline constexpr std::string_view BUILTIN_UNSUPPORTED =
    "This computer can't run the built-in model. Needs a graphics card with 6 GB of memory or more.";

}  // namespace tavik::commands

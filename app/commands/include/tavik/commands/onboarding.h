#pragma once
// The onboarding plan: whether the built-in language model can run on this
// machine and is installed, and which speech model this build sets up
// (the streaming recogniser when it is installed or a host serves it,
// Whisper base.en otherwise) and whether it is installed; applying it makes
// this machine use that speech model, makes the built-in model the AI
// provider when it is installed, and queues the downloads that are missing.
//
// The model checks, the hardware probe, the download queue and the
// "models:changed" announcement belong to the providers and models
// subsystem, which fills OnboardingServices at assembly. While a service is
// missing its default below holds.
//
// Thread contract: both bodies block (the hardware probe may take up to 30
// seconds) and run on blocking workers.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "tavik/commands/answer.h"
#include "tavik/commands/asr_models.h"
#include "tavik/commands/status_records.h"
#include "tavik/foundation/app_state.h"
#include "tavik/providers_http/download_kind.h"

namespace tavik::commands {

inline constexpr std::string_view BUILTIN_MODEL_ID = "gemma-4-e4b-it-q4";

struct OnboardingServices {
  // True when the built-in model cannot run here. Missing: true, as a probe
  // without the model worker answers.
  std::function<bool()> builtin_model_unsupported;
  // Whether the built-in model's files are complete in the models folder.
  // Missing: false.
  std::function<bool(const std::filesystem::path& models)> builtin_model_installed;
  // The speech model the plan sets up and whether its files are complete
  // in the models folder or an override folder (TAVIK_WHISPER_MODEL_DIR,
  // TAVIK_NEMOTRON_MODEL_DIR). Missing: the streaming recogniser, not
  // installed.
  std::function<TranscriptionPlan(const std::filesystem::path& models, const AsrEnvDirs& env)> transcription_model;
  // Whether the queue holds a queued, retrying or downloading entry of the
  // id. Missing: false.
  std::function<bool(std::string_view id)> download_pending;
  // Queues a download of that kind. Missing: Config "model downloads are not
  // available in this version".
  std::function<std::expected<void, foundation::AppError>(providers_http::DownloadKind kind, std::string_view id)>
      enqueue_download;
  // Emits "models:changed" with the speech-model rows. Missing: skipped.
  std::function<void()> emit_models_changed;
};

SetupStatus build_onboarding_plan(foundation::AppState& state, const OnboardingServices& services);
// Gives the plan as it was before the changes. Io "save settings: {}" when
// a settings write fails; the queue's error unchanged.
std::expected<SetupStatus, foundation::AppError> apply_onboarding_plan(foundation::AppState& state,
                                                                       const OnboardingServices& services);

Answer onboarding_plan_command(foundation::AppState& state, const OnboardingServices& services);
// Once the plan is applied whole, also starts a thread that announces
// "models:changed", without waiting; a failure announces nothing.
Answer onboarding_apply_command(foundation::AppState& state, const OnboardingServices& services);

// Runs the announcement on a new thread of its own and returns at once.
void announce_models_changed(const std::function<void()>& emit_models_changed);

}  // namespace tavik::commands

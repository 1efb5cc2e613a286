/*
 * Works out what a new profile needs for its AI and speech models, and carries that plan out by
 * saving settings and queueing downloads. Building a plan changes nothing, while applying one
 * builds it afresh, so it acts on what is installed at that moment. The services are optional
 * callbacks, and each is tested before it is called.
 */
#include "tavik/commands/onboarding.h"

#include <thread>

#include "tavik/base/utf8.h"
#include "tavik/foundation/profile.h"

namespace tavik::commands {

using foundation::AppError;

namespace {

AppError save_error(const base::IoError& error) { return AppError::io("save settings: " + error.to_string()); }

bool pending(const OnboardingServices& services, std::string_view id) {
  return services.download_pending && services.download_pending(id);
}

std::expected<void, AppError> enqueue(const OnboardingServices& services, providers_http::DownloadKind kind,
                                      std::string_view id) {
  if (!services.enqueue_download) {
    return std::unexpected(AppError::config("model downloads are not available in this version"));
  }
  return services.enqueue_download(kind, id);
}

}  // namespace

SetupStatus build_onboarding_plan(foundation::AppState& state, const OnboardingServices& services) {
  // With no callback to ask, the built-in model counts as unsupported, and the plan then offers no
  // AI.
  const bool unsupported = services.builtin_model_unsupported ? services.builtin_model_unsupported() : true;
  const std::filesystem::path models = foundation::models_path(state.profile_dir());
  SetupStatus plan;
  plan.profile_dir = base::utf8_lossy(state.profile_dir().native());
  if (unsupported) {
    plan.ai = NoAiPlan{};
  } else {
    BuiltinAiPlan builtin;
    builtin.installed = services.builtin_model_installed && services.builtin_model_installed(models);
    plan.ai = builtin;
  }
  if (services.transcription_model) plan.transcription = services.transcription_model(models, asr_env_dirs());
  return plan;
}

std::expected<SetupStatus, AppError> apply_onboarding_plan(foundation::AppState& state,
                                                           const OnboardingServices& services) {
  const SetupStatus plan = build_onboarding_plan(state, services);
  const auto* builtin = std::get_if<BuiltinAiPlan>(&plan.ai);
  // The local provider is chosen only when its model is already installed. Otherwise the provider
  // setting stays as it was and the model is only queued for download below.
  if (builtin != nullptr && builtin->installed) {
    if (auto chosen = foundation::set_ai_provider_choice(state, foundation::ProviderKind::Local); !chosen) {
      return std::unexpected(save_error(chosen.error()));
    }
  }
  const std::string& speech_model = plan.transcription.model;
  // The speech model becomes the active one even before it is downloaded. Settings are saved ahead
  // of the queueing, so a failure to queue leaves them changed.
  auto saved = foundation::modify_machine_settings(
      state, [&](foundation::MachineSettings& settings) { settings.asr.active = speech_model; });
  if (!saved) return std::unexpected(save_error(saved.error()));
  // A download already pending is not queued again, so applying twice is harmless while the first
  // is under way. With the speech model missing and the built-in one installed, just one Asr
  // download is queued.
  if (!plan.transcription.installed && !pending(services, speech_model)) {
    TRY(enqueue(services, providers_http::DownloadKind::Asr, speech_model));
  }
  if (builtin != nullptr && !builtin->installed && !pending(services, BUILTIN_MODEL_ID)) {
    TRY(enqueue(services, providers_http::DownloadKind::Llm, BUILTIN_MODEL_ID));
  }
  // This is the plan as built before the downloads, so a model queued above is still shown as not
  // installed.
  return plan;
}

Answer onboarding_plan_command(foundation::AppState& state, const OnboardingServices& services) {
  return answer_json(serialize_setup_status(build_onboarding_plan(state, services)));
}

Answer onboarding_apply_command(foundation::AppState& state, const OnboardingServices& services) {
  auto plan = apply_onboarding_plan(state, services);
  // Only a plan applied whole is announced; a failure is the answer alone.
  if (!plan) return std::unexpected(std::move(plan.error()));
  announce_models_changed(services.emit_models_changed);
  return answer_json(serialize_setup_status(*plan));
}

void announce_models_changed(const std::function<void()>& emit_models_changed) {
  if (!emit_models_changed) return;
  // The callback is captured by copy because the detached thread can outlive the caller's
  // reference. The caller does not wait for it, so the answer may be returned before the
  // announcement is made.
  std::thread([emit_models_changed] {
    // The announcement is best effort; nothing may leave this thread.
    try {
      emit_models_changed();
    } catch (...) {
    }
  }).detach();
}

}  // namespace tavik::commands

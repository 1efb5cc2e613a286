/*
 * Ties the download queue, the speech models and the built-in language model to the commands, the
 * onboarding plan and the application's start. Commands and onboarding put jobs into the queue
 * held by the application state; the start step gives that queue the hooks that install a model
 * and announce the result. Speech models are announced by sending their list, the built-in model
 * through its assistant host. That host may arrive after the wiring, so it is looked up at each
 * use and its absence is an expected case.
 */
#include "model_download_wiring.h"

#include <thread>

#include "assistant_handlers.h"
#include "handler_bodies.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/commands/asr_models.h"
#include "tavik/foundation/profile.h"

namespace tavik::shell {

namespace {

using foundation::AppState;
using handler_bodies::answered;
using handler_bodies::with_state;
using providers_http::DownloadKind;

// The position in the name table is cast straight to the enum, so the table must keep the order of
// the enum's values. An unknown name gives no kind.
std::optional<DownloadKind> kind_named(std::string_view name) {
  for (std::size_t index = 0; index < providers_http::DOWNLOAD_KIND_NAMES.size(); ++index) {
    if (providers_http::DOWNLOAD_KIND_NAMES[index] == name) return static_cast<DownloadKind>(index);
  }
  return std::nullopt;
}

// "models:changed" with the rows as they are now; announcements go out one
// after another, each with the list read while it holds the lock. The list
// itself cannot fail (a folder that cannot be read is a model not
// installed); an event that cannot be delivered is a WARN.
std::function<void()> models_changed(const ModelDownloadWiring& wiring) {
  return [state = wiring.state, emit = wiring.emit] {
    // Static, so that the callbacks made for the commands, the onboarding and the queue all share
    // one lock; with a lock each, an older list could go out after a newer one. The lock is held
    // during the emit, which therefore must not call back into this function on the same thread.
    static std::mutex serial;
    std::lock_guard lock(serial);
    if (!state || !emit) return;
    auto sent = emit("models:changed", commands::serialize_asr_model_rows(commands::list_asr_model_rows(*state)));
    if (!sent) TAVIK_LOG_WARN(log_target::ASR_MODELS, "asr models: change not emitted: {}", sent.error());
  };
}

std::function<void()> queue_changed(const ModelDownloadWiring& wiring) {
  return [state = wiring.state] {
    if (state) state->download_queue().emit_changed();
  };
}

// The built-in model of the assembled application, or none (tests, and the
// moments before assembly ends).
std::shared_ptr<AssistantHost> builtin_host(const ModelDownloadWiring& wiring) {
  // Copies of the wiring share the outer pointer, so a host stored there later is seen by handlers
  // registered earlier. The returned pointer keeps the host alive while the caller uses it.
  auto host = wiring.assistants ? *wiring.assistants : nullptr;
  return host && host->builtin ? host : nullptr;
}

}  // namespace

void register_model_commands(Dispatcher& dispatcher, const ModelDownloadWiring& wiring) {
  struct Host {
    std::shared_ptr<AppState> state;
  };
  // The handlers share this small holder, which may carry a null state; with_state stands between
  // it and the bodies, which take a reference.
  const auto host = std::make_shared<Host>(Host{wiring.state});
  const auto announce_models = models_changed(wiring);
  const auto announce_queue = queue_changed(wiring);
  dispatcher.register_handler("list_asr_models", with_state(host, [](AppState& state, CommandContext&) {
                                return answered(commands::list_asr_models_command(state));
                              }));
  dispatcher.register_handler(
      "set_active_asr_model", with_state(host, [announce_models](AppState& state, CommandContext& ctx) {
        return answered(commands::set_active_asr_model_command(state, ctx.args.string("id"), announce_models));
      }));
  dispatcher.register_handler(
      "delete_asr_model", with_state(host, [announce_models, announce_queue](AppState& state, CommandContext& ctx) {
        return answered(commands::delete_asr_model_command(state, ctx.args.string("id"), announce_queue, announce_models));
      }));
  dispatcher.register_handler("download_queue_status", with_state(host, [](AppState& state, CommandContext&) {
                                return answered(commands::download_queue_status_command(state));
                              }));
  dispatcher.register_handler(
      "download_queue_retry", with_state(host, [announce_queue, wiring](AppState& state, CommandContext& ctx) {
        const std::string& id = ctx.args.string("id");
        // The answer is tested for success before it is moved into the reply below.
        auto answer = commands::download_queue_retry_command(state, id, announce_queue);
        // A failed command announces nothing.
        if (auto builtin = builtin_host(wiring); answer && builtin && id == providers_http::BUILTIN_LLM_ID) {
          spawn_builtin_changed(builtin);
        }
        return answered(std::move(answer));
      }));
  dispatcher.register_handler(
      "download_queue_cancel", with_state(host, [announce_queue, wiring](AppState& state, CommandContext& ctx) {
        commands::BuiltinRoute builtin_delete;
        // Looked up once, so the delete route and the announcement after it use the same host.
        auto builtin = builtin_host(wiring);
        // Without a built-in model the route stays empty, and the command is called with that.
        if (builtin) builtin_delete = [builtin] { return builtin->builtin->delete_model(); };
        auto answer = commands::download_queue_cancel_command(state, ctx.args.string("id"), announce_queue, builtin_delete);
        if (answer && builtin && ctx.args.string("id") == providers_http::BUILTIN_LLM_ID) spawn_builtin_changed(builtin);
        return answered(std::move(answer));
      }));
  dispatcher.register_handler(
      "download_queue_enqueue", with_state(host, [announce_queue, wiring](AppState& state, CommandContext& ctx) {
        // The command layer has checked the kind against the three names.
        const auto kind = kind_named(ctx.args.string("kind")).value_or(DownloadKind::Asr);
        commands::BuiltinRoute builtin_enqueue;
        auto builtin = builtin_host(wiring);
        if (builtin) {
          // The state is captured by reference, so this route is valid only during the command
          // call below and must not be stored.
          builtin_enqueue = [builtin, &state] {
            // The built-in model gets the queueing as a callback and decides whether to run it, so
            // a successful answer does not prove that a job was added.
            return builtin->builtin->enqueue_if_needed([&state]() -> std::expected<void, foundation::AppError> {
              auto queued = state.download_queue().enqueue(DownloadKind::Llm, providers_http::BUILTIN_LLM_ID);
              if (!queued) {
                // The queue's error carries a flag that chooses between a configuration error and
                // an I/O error; the message is kept as it is.
                return std::unexpected(queued.error().config ? foundation::AppError::config(queued.error().message)
                                                             : foundation::AppError::io(queued.error().message));
              }
              return {};
            });
          };
        }
        auto answer =
            commands::download_queue_enqueue_command(state, kind, ctx.args.string("id"), announce_queue, builtin_enqueue);
        // Here the kind decides, where retry and cancel compare the id.
        if (answer && builtin && kind == DownloadKind::Llm) spawn_builtin_changed(builtin);
        return answered(std::move(answer));
      }));
}

void fill_onboarding_model_services(commands::OnboardingServices& services, const ModelDownloadWiring& wiring) {
  const auto state = wiring.state;
  // Without a state every hook stays as it was, the announcement included.
  if (!state) return;
  if (!services.transcription_model) {
    services.transcription_model = [state](const std::filesystem::path& models, const commands::AsrEnvDirs& env) {
      // Kept in a local while the chosen row, which is only a pointer, is read.
      const auto catalogue = state->download_queue().catalogue();
      const auto choice = commands::setup_speech_model(*catalogue, models, env);
      commands::TranscriptionPlan plan;
      // With no suitable row the plan goes back with its default values.
      if (choice.row != nullptr) {
        plan.engine = providers_http::model_engine_name(choice.row->engine);
        plan.model = choice.row->id;
        plan.installed = choice.installed;
      }
      return plan;
    };
  }
  if (!services.download_pending) {
    services.download_pending = [state](std::string_view id) { return state->download_queue().pending(id); };
  }
  if (!services.enqueue_download) {
    services.enqueue_download = [state](DownloadKind kind,
                                        std::string_view id) -> std::expected<void, foundation::AppError> {
      auto queued = state->download_queue().enqueue(kind, id);
      // Sent before the result is checked, so a refused request announces the queue too.
      state->download_queue().emit_changed();
      if (!queued) {
        return std::unexpected(queued.error().config ? foundation::AppError::config(queued.error().message)
                                                     : foundation::AppError::io(queued.error().message));
      }
      return {};
    };
  }
  if (!services.emit_models_changed) services.emit_models_changed = models_changed(wiring);
}

std::function<void()> download_queue_start_step(const ModelDownloadWiring& wiring) {
  // Nothing happens until the step is run; it holds its own copy of the wiring.
  return [wiring] {
    const auto state = wiring.state;
    if (!state) return;
    auto& queue = state->download_queue();
    // Done before the queue starts, so the worker's first job already finds the adopted model in
    // its place.
    commands::adopt_loose_streaming_model(*queue.catalogue(), foundation::models_path(state->profile_dir()));
    providers_http::DownloadQueueHooks hooks;
    hooks.run_job = [state, wiring](DownloadKind kind, const std::string& id,
                                    const providers_http::JobSignals& signals,
                                    const providers_http::ProgressReporter& report)
        -> std::expected<void, providers_http::JobFailure> {
      // Turns an install failure into the queue's form: the error becomes display text, and the
      // two flags pass through unchanged.
      const auto failed = [](const commands::InstallFailure& failure) {
        return std::unexpected(
            providers_http::JobFailure{foundation::display_app_error(failure.error), failure.final, failure.unreachable});
      };
      if (kind == DownloadKind::Llm) {
        // Looked up when the job runs, not when the queue starts, so a job fails here only if the
        // host is still absent by then.
        const auto builtin = builtin_host(wiring);
        if (!builtin) {
          // A zero progress report goes out before the failure, so the job is seen to begin even
          // though nothing is fetched.
          if (report) report(providers_http::DownloadPhase::downloading(0));
          return failed({foundation::AppError::config(std::string(commands::BUILTIN_UNSUPPORTED))});
        }
        auto installed = commands::install_builtin_model(*state, id, signals, report);
        if (!installed) return failed(installed.error());
        // The model loads on its first request: warm it up now rather
        // than when the user first waits on a summary.
        if (builtin->builtin->finish_install()) {
          // Reached only when finish_install answers true; otherwise the job still succeeds,
          // without this announcement or the warm-up.
          spawn_builtin_changed(builtin);
          spawn_builtin_warm_up(builtin);
        }
        return {};
      }
      auto installed = commands::install_speech_model(*state, id, signals, report);
      if (!installed) return failed(installed.error());
      return {};
    };
    // The queue's own events: a failed one changes nothing the queue does.
    hooks.emit = [emit = wiring.emit](std::string_view event, std::string payload) {
      if (emit) (void)emit(event, std::move(payload));
    };
    // A change to the built-in model does not resend the speech model list, and with no host it is
    // not announced from here.
    hooks.owner_changed = [announce = models_changed(wiring), wiring](DownloadKind kind) {
      if (kind != DownloadKind::Llm) {
        announce();
      } else if (auto builtin = builtin_host(wiring)) {
        spawn_builtin_changed(builtin);
      }
    };
    hooks.spawn_blocking = wiring.spawn_blocking;
    hooks.watch_network = [](providers_http::NetworkCameBack came_back) {
      return providers_http::watch_system_network(std::move(came_back));
    };
    // The hooks are moved into the queue, so each one must be set before this call.
    queue.start(std::move(hooks));
    TAVIK_LOG_DEBUG(log_target::ASR_MODELS, "download queue started");
  };
}

}  // namespace tavik::shell

/*
 * Wires the finalize pipeline to the shell: settings, speech models, vault, recording control,
 * events and page commands. create builds a FinalizeApp full of callbacks and keeps it in m_app;
 * the other members hand out hooks and handlers that share that app. The app refers back to the
 * assembly and its orphan relook only through weak pointers, so no ownership cycle arises.
 * Recording control comes later through attach_recording, and until then the app sees no
 * recording.
 */
#include "finalize_assembly.h"

#include "assistant_handlers.h"
#include "diarize_wiring.h"
#include "tavik/integrations/workflows/workflow_engine.h"

#include <thread>

#include "tavik/commands/asr_models.h"
#include "tavik/finalize/engine_choice.h"
#include "tavik/finalize/finalize_commands.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_stamp.h"
#include "tavik/finalize/integrity.h"
#include "live_names_wiring.h"
#include "session_gate.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/live_names/live_names_registry.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/finalize/orphan_relook.h"
#include "tavik/finalize/transcript_commands.h"
#include "tavik/foundation/machine_settings.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings_enums.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/tag_vocabulary.h"
#include "tavik/providers_local/nemotron_batch_engine.h"
#include "tavik/recording_control/session_state.h"

namespace tavik::shell {
namespace {

using foundation::AppError;

// The page's events from the finalize pipeline. Every library change
// empties the library's listing cache first, so the next listing shows it.
class ShellUiEvents final : public finalize::UiEvents {
 public:
  explicit ShellUiEvents(recording_control::EventSink emit) : m_emit(std::move(emit)) {}
  void emit(std::string_view event, std::string payload_json) override {
    // Must precede the emit: a page that lists the library on receiving this event would otherwise
    // be given the old cached rows.
    if (event == "library:changed") library::notify_library_changed();
    if (m_emit) m_emit(event, std::move(payload_json));
  }

 private:
  recording_control::EventSink m_emit;
};

// A resumed finalize's progress on the session's progress event, through
// the shell's emitter; unlike a launch's it never announces a library
// change.
class SessionProgressSink final : public finalize::FinalizeProgressSink {
 public:
  // Keeps its own copy of the session id, so the sink does not depend on the request it was made
  // from.
  SessionProgressSink(std::function<void(std::string_view, const StageProgress&)> emit, std::string session_id)
      : m_emit(std::move(emit)), m_session_id(std::move(session_id)) {}
  void report(const finalize::StageUpdate& update) override {
    if (m_emit) m_emit(m_session_id, StageProgress{update.stage, update.progress, update.message});
  }

 private:
  std::function<void(std::string_view, const StageProgress&)> m_emit;
  std::string m_session_id;
};

// Takes a snapshot of the machine settings as they are at the call. Any debug level other than Off
// turns the metrics on.
finalize::FinalizeSettings finalize_settings(foundation::AppState& state) {
  const foundation::MachineSettings machine = foundation::current_machine_settings(state);
  return finalize::FinalizeSettings{.denoise_enabled = machine.denoise_enabled,
                                    .debug_metrics = machine.debug_level != foundation::DebugLevel::Off,
                                    .asr_active = machine.asr.active,
                                    .whisper_language = machine.asr.whisper.language};
}

// A request that cannot be read is reported as a bad "req" argument, not as a failure of the
// finalize.
std::expected<finalize::FinalizeRequest, CommandError> read_request(const json::Value& value) {
  auto request = finalize::deserialize_finalize_request(value);
  if (!request) return std::unexpected(CommandError::invalid_args("req", request.error().to_string()));
  return std::move(*request);
}

// The outcome's JSON text, or the command error of a failed run.
std::expected<std::string, AppError> outcome_text(finalize::FinalizeResult<finalize::FinalizeOutcome> result) {
  if (!result) return std::unexpected(to_app_error(result.error()));
  auto text = finalize::serialize_finalize_outcome(*result);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

}  // namespace

// Kinds map one to one and keep their text. The return after the switch covers a value that
// matches no case and reports it as a config error.
AppError to_app_error(const finalize::FinalizeError& error) {
  switch (error.kind()) {
    case finalize::FinalizeErrorKind::SessionNotFound: return AppError::session_not_found(error.text());
    case finalize::FinalizeErrorKind::Io: return AppError::io(error.text());
    case finalize::FinalizeErrorKind::Config: return AppError::config(error.text());
    case finalize::FinalizeErrorKind::Provider: return AppError::provider(error.text());
    case finalize::FinalizeErrorKind::Transcript: return AppError::transcript(error.text());
    case finalize::FinalizeErrorKind::ModelMissing: return AppError::model_missing(error.text());
  }
  return AppError::config(error.text());
}

std::shared_ptr<FinalizeAssembly> FinalizeAssembly::create(
    std::shared_ptr<foundation::AppState> state, recording_control::EventSink emit,
    std::function<void(std::function<void()>)> spawn_blocking,
    std::function<void(std::string_view session_id, const StageProgress&)> session_progress,
    std::shared_ptr<vault::VaultState> vault, std::shared_ptr<assistants::BuiltinModel> builtin) {
  auto assembly = std::shared_ptr<FinalizeAssembly>(new FinalizeAssembly());
  assembly->m_state = state;
  assembly->m_session_progress = std::move(session_progress);
  // The callbacks below are stored in the app, which the assembly owns. A strong pointer in them
  // would keep both alive forever.
  std::weak_ptr<FinalizeAssembly> weak = assembly;
  auto app = std::make_shared<finalize::FinalizeApp>();
  // Before any import of this run can begin: imports need the vault, which
  // opens after the assembly.
  app->run_started_at = std::chrono::system_clock::now();
  // The folder is copied once and captured by value, so the callbacks that use it do not need the
  // state.
  const std::filesystem::path profile = state->profile_dir();
  app->context.profile_dir = profile;
  app->context.session_dir_of = [profile](std::string_view id) { return foundation::session_dir(profile, id); };
  // Called by the pipeline when it needs settings, so a change made while the application runs is
  // seen without a new assembly.
  app->context.settings = [state] { return finalize_settings(*state); };
  // The session's tag vocabulary primes the batch engine as it primes the
  // live captions.
  app->context.load_tags = [profile] { return library::load_tag_vocabularies(profile); };
  // Installed with or without a vault: without one, sessions are diarized against no enrolled
  // voices.
  app->context.services.diarize = finalize_diarize_hook(state, vault);
  app->context.await_live_names = await_live_names;
  // The matching hook dereferences the vault, so it may be installed only when there is one.
  if (vault) app->context.services.match_voiceprints = finalize_match_hook(state, vault);
  app->context.services.unlabeled_clusters = finalize_label_gate_hook(state);
  // The batch engine is the first of the installed speech models, the same
  // list the page shows; a streaming recogniser runs through its ONNX engine.
  app->context.installed_models = [state] {
    // Built anew at each call, so a model installed during the run is found. The order of the list
    // is kept, because the first entry matters.
    std::vector<finalize::InstalledSpeechModel> models;
    for (const auto& [row, path] : commands::installed_asr_models(*state)) {
      // Every engine that is not Nemotron is treated as Whisper, so a further engine would need a
      // case of its own here.
      const auto kind = row.engine == providers_http::ModelEngine::Nemotron ? finalize::SpeechModelKind::Nemotron
                                                                           : finalize::SpeechModelKind::Whisper;
      models.push_back({row.id, kind, path});
    }
    return models;
  };
  app->context.nemotron_engine = [](const std::filesystem::path& folder, std::size_t slots, std::size_t threads)
      -> finalize::FinalizeResult<std::shared_ptr<const providers_local::TranscriptionEngine>> {
    return std::make_shared<const providers_local::NemotronBatchEngine>(
        folder, std::string(finalize::NEMOTRON_MODEL_LABEL), providers_local::NemotronBatchSizing{slots, threads});
  };
  // The sink takes over emit here; nothing later in this function may use the parameter.
  app->events = std::make_shared<ShellUiEvents>(std::move(emit));
  app->finalize_failed = [profile](std::string_view session_id) {
    // A session that cannot be read starts no workflow.
    (void)integrations::trigger_session_workflows(profile, commands::WorkflowTrigger::FinalizeFailed, session_id);
  };
  // Answers nothing once the assembly is gone, the same as when no recording runs.
  app->recording_session_id = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->running_session_id() : std::nullopt;
  };
  app->recording_starting = [weak] {
    auto self = weak.lock();
    return self && self->recording_starting();
  };
  app->list_session_folders =
      [](const std::filesystem::path& sessions) -> std::expected<std::vector<std::filesystem::path>, std::string> {
    // Only the error is converted, from the library's type to the plain text the pipeline expects;
    // the folders pass through unchanged.
    auto folders = library::list_session_folders(sessions);
    if (!folders) return std::unexpected(folders.error().to_string());
    return std::move(*folders);
  };
  app->spawn_blocking = std::move(spawn_blocking);
  if (vault) {
    // The vault and the built-in model are moved into env, so the hooks that need the vault must
    // be set before this point, as they are above. Without a vault neither the AI services nor the
    // polish backend is filled in.
    const assistants::AiEnv env{.state = state, .vault = std::move(vault), .builtin = std::move(builtin)};
    fill_ai_finalize_services(app->context.services, env);
    app->context.polish_backend = polish_backend_hook(env);
  }
  // A session an orphan scan passed over only for now (a recording killed
  // moments before this start) is looked at again in this run.
  assembly->m_orphan_relook =
      std::make_shared<finalize::OrphanRelook>([weak_app = std::weak_ptr<const finalize::FinalizeApp>(app)] {
        // The relook holds the app weakly, so a look that comes due after the app is gone does
        // nothing.
        if (auto held = weak_app.lock()) finalize::spawn_orphan_recovery(held);
      });
  // The reverse link is weak as well. The assembly owns both objects, and neither keeps the other
  // alive.
  app->look_again_at = [weak_relook = std::weak_ptr<finalize::OrphanRelook>(assembly->m_orphan_relook)](
                           std::int64_t unix_seconds) {
    if (auto relook = weak_relook.lock()) relook->look_at(unix_seconds);
  };
  // Moved last, as the callbacks and weak pointers above are still made from the local pointer.
  assembly->m_app = std::move(app);
  return assembly;
}

// Sets three hooks and leaves the others as they are. The first two own a share of the app, so
// they stay valid even if the assembly is released before the vault service calls them.
void FinalizeAssembly::fill_vault_hooks(vault::VaultServiceHooks& hooks) {
  hooks.run_integrity_at_startup = [app = m_app] { finalize::run_integrity_at_startup(app); };
  hooks.recover_orphan_sessions = [app = m_app] { finalize::spawn_orphan_recovery(app); };
  hooks.clear_live_names = [] { live_names::clear_live_voices(); };
}

// Wraps the caller's stop function: the live diarization is told first, then the given function is
// called if there is one. Nothing of the assembly is captured, so the result may outlive it.
std::function<void(std::string_view)> FinalizeAssembly::stop_signal(std::function<void(std::string_view)> then) const {
  return [then = std::move(then)](std::string_view session_id) {
    finalize::signal_live_diarize_stop(session_id);
    if (then) then(session_id);
  };
}

// The control is held weakly and may be attached again, which replaces the former one. The mutex
// is needed because the app's callbacks may read it from other threads.
void FinalizeAssembly::attach_recording(std::weak_ptr<recording_control::RecordingControl> control) {
  std::lock_guard lock(m_control_mutex);
  m_control = std::move(control);
}

// The id is returned as a copy, since the slot may change as soon as its mutex is released.
std::optional<std::string> FinalizeAssembly::running_session_id() const {
  std::shared_ptr<recording_control::RecordingControl> control;
  {
    // This block ends before the control's own mutex is taken, so the two are never held together
    // here and no lock order has to be kept between them.
    std::lock_guard lock(m_control_mutex);
    control = m_control.lock();
  }
  if (!control) return std::nullopt;
  std::lock_guard lock(control->handle().mutex());
  const auto& slot = control->handle().slot();
  // An empty slot means that no session is being recorded.
  if (!slot) return std::nullopt;
  return slot->session_id;
}

// Covers the time when running_session_id has nothing to report yet because the start is still
// under way. start_in_progress is called with m_control_mutex held, so it must not come back into
// a method that takes it.
bool FinalizeAssembly::recording_starting() const {
  std::lock_guard lock(m_control_mutex);
  const auto control = m_control.lock();
  return control && control->start_in_progress();
}

// Completes the hooks it is given: a finalize_failed set by the caller is kept, while resume,
// mark_complete and repair are replaced.
recording_control::FinalizeHooks FinalizeAssembly::recording_hooks(recording_control::FinalizeHooks hooks) {
  if (!hooks.finalize_failed) hooks.finalize_failed = m_app->finalize_failed;
  hooks.resume = [app = m_app, progress = m_session_progress](
                     const json::Value& value) -> std::expected<recording_control::FinalizeAnswer, AppError> {
    // The handler has read the same value before; this cannot fail then.
    auto request = finalize::deserialize_finalize_request(value);
    if (!request) return std::unexpected(AppError::config(request.error().to_string()));
    // The sink lives on this stack frame and is passed by reference, so the resume must be done
    // with it by the time it returns.
    SessionProgressSink sink(progress, request->session_id);
    auto result = finalize::resume_finalize(app->context, *request, sink);
    // Has to be worked out before the result is moved into outcome_text. It is false for a failed
    // run and for any outcome other than FinalizeCompleted.
    const bool completed = result && std::holds_alternative<finalize::FinalizeCompleted>(*result);
    auto text = outcome_text(std::move(result));
    if (!text) return std::unexpected(std::move(text.error()));
    return recording_control::FinalizeAnswer{std::move(*text), completed};
  };
  hooks.mark_complete = [app = m_app](std::string_view session_id) {
    // The stamp is made first and regardless of the claim below. If another pass holds the
    // session, only the integrity check is skipped.
    finalize::mark_session_complete(app->context, session_id);
    // A session this stamp finishes first (a crashed recording its recovery
    // gave up on, transcribed by hand) gets what its finalize would have
    // built beside the transcript, its meeting audio above all: else it has
    // no player and no audio export until the next start's repair.
    if (const auto held = finalize::claim_session_for_pass(session_id)) {
      (void)finalize::check_session_integrity(app->context, session_id);
    }
  };
  // The session id is the only input; the count or the error of the repair body is returned as it
  // is.
  hooks.repair = [app = m_app](std::string_view session_id) -> std::expected<std::uint32_t, AppError> {
    return finalize::repair_session_body(*app, session_id);
  };
  return hooks;
}

// Gives the state's name, or nothing when no state can be read for the session. The function
// shares the app and can be kept by its user.
std::function<std::optional<std::string>(std::string_view)> FinalizeAssembly::state_reader() const {
  return [app = m_app](std::string_view session_id) -> std::optional<std::string> {
    const auto state = recording_control::read_session_state(*app, session_id);
    if (!state) return std::nullopt;
    return std::string(recording_control::session_state_name(*state));
  };
}

// The handlers capture the app, not the assembly, so the dispatcher may go on calling them after
// the assembly is released.
void FinalizeAssembly::register_commands(Dispatcher& dispatcher) {
  // The gate applies to every command of the dispatcher, not just to those registered here.
  // Setting it first means that none of the handlers below can be reached without it.
  dispatcher.set_call_gate(session_call_gate(m_app));
  dispatcher.register_handler("recording_finalize_and_summarize", [app = m_app](CommandContext& ctx) -> CommandResult {
    auto request = read_request(ctx.args.object("req"));
    if (!request) return std::unexpected(std::move(request.error()));
    // An outcome that cannot be serialized ends up as a command error just like a failed run, so
    // the page gets either the full JSON or an error.
    auto text = outcome_text(finalize::finalize_and_summarize(*app, *request));
    if (!text) return std::unexpected(CommandError(std::move(text.error())));
    return JsonText{std::move(*text)};
  });
  dispatcher.register_handler("retry_finalize", [app = m_app](CommandContext& ctx) -> CommandResult {
    // Takes the shared pointer where the other commands pass a reference. No result is read back,
    // so the answer below says nothing about how the retry went.
    finalize::retry_finalize(app, ctx.args.string("sessionId"));
    return json::Value();
  });
  dispatcher.register_handler("finalize_recovery", [app = m_app](CommandContext& ctx) -> CommandResult {
    return JsonText{finalize::finalize_recovery_json(*app, ctx.args.string("sessionId"))};
  });
  // The transcript passes again, on demand, for one session.
  dispatcher.register_handler("transcribe", [app = m_app](CommandContext& ctx) -> CommandResult {
    // Parsing is kept apart from the run: a malformed request names the "req" argument, while a
    // failed pass goes through to_app_error and keeps its kind.
    auto request = finalize::read_transcribe_request(ctx.args.object("req"));
    if (!request) return std::unexpected(CommandError::invalid_args("req", request.error().to_string()));
    auto count = finalize::transcribe_command(*app, *request);
    if (!count) return std::unexpected(CommandError(to_app_error(count.error())));
    // Widened to an unsigned 64-bit number for the JSON value, so the page receives a bare number
    // and not an object.
    return json::Value(static_cast<std::uint64_t>(*count));
  });
  dispatcher.register_handler("dedup", [app = m_app](CommandContext& ctx) -> CommandResult {
    auto request = finalize::read_dedup_request(ctx.args.object("req"));
    if (!request) return std::unexpected(CommandError::invalid_args("req", request.error().to_string()));
    // Only the session id of the request is passed on.
    auto counts = finalize::dedup_command(*app, request->session_id);
    if (!counts) return std::unexpected(CommandError(to_app_error(counts.error())));
    return JsonText{finalize::dedup_counts_json(*counts)};
  });
  dispatcher.register_handler("polish", [app = m_app](CommandContext& ctx) -> CommandResult {
    auto request = finalize::read_polish_request(ctx.args.object("req"));
    if (!request) return std::unexpected(CommandError::invalid_args("req", request.error().to_string()));
    // Gets the whole request, unlike dedup, and answers with the statistics as an object.
    auto stats = finalize::polish_command(*app, *request);
    if (!stats) return std::unexpected(CommandError(to_app_error(stats.error())));
    return JsonText{finalize::polish_stats_json(*stats)};
  });
}

}  // namespace tavik::shell

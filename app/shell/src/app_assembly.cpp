// The application's assembly: the command hosts of each subsystem built
// and registered on the dispatcher, and their orderly teardown.

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "start_latch.h"
#include "app_parts.h"
#include "calendar_handlers.h"
#include "meeting_reminders.h"
#include "reminder_handlers.h"
#include "tavik/audio_engine/mic_session_processes.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/commands/first_run.h"
#include "assistant_handlers.h"
#include "tavik/assistants/library_search.h"
#include "tavik/assistants/provider_resolution.h"
#include "finalize_assembly.h"
#include "folder_picker.h"
#include "library_wiring.h"
#include "live_names_wiring.h"
#include "mcp_wiring.h"
#include "meter_handlers.h"
#include "migrations_wiring.h"
#include "model_download_wiring.h"
#include "record_hotkey_wiring.h"
#include "recording_wiring.h"
#include "sync_handlers.h"
#include "tavik/sync/discovery/pairing_advert.h"
#include "tavik/sync/discovery/ble_peripheral.h"
#include "sync_wiring.h"
#include "workflow_handlers.h"
#include "tavik/integrations/workflows/workflow_engine.h"
#include "tavik/audio_engine/pulse_topology.h"
#include "tavik/finalize/integrity.h"
#include "tavik/finalize/orphan_relook.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_search.h"
#include "tavik/migrations/background_migrations.h"
#include "tavik/migrations/seal_progress.h"
#include "tavik/recording_control/bt_headset_prefs.h"
#include "tavik/recording_control/speech_level_commands.h"
#include "tavik/shell/app_handlers.h"
#include "tavik/shell/library_handlers.h"
#include "tavik/shell/recording_handlers.h"
#include "tavik/shell/vault_handlers.h"
#include "tavik/vault/content_key_hooks.h"
#include "tavik/vault/vault_commands.h"

namespace tavik::shell {

Application::Application(AppOptions options)
    : m_options(std::move(options)),
      m_tasks(std::max(2u, std::min(8u, std::thread::hardware_concurrency()))),
      m_dispatcher(m_tasks.spawner().as_function()),
      m_set_up_done(std::make_shared<StartLatch>()),
      m_first_paint(std::make_shared<StartLatch>()),
      m_first_screen(std::make_shared<StartLatch>()) {
  // Every hook queues its work through the pool's spawner, never through the
  // application: a hook called once the pool has ended is refused.
  const TaskPool::Spawner spawner = m_tasks.spawner();
  const auto spawn = spawner.as_function();
  register_shell_commands(
      m_dispatcher, [this]() -> WindowHost* { return m_gui ? &m_gui->shell : nullptr; },
      [this]() -> ClosePrompt* { return m_gui ? &m_gui->close_prompt : nullptr; }, m_clock);

  m_emit_gate = std::make_shared<EmitGate>();
  m_emit_gate->hub = &m_events;
  m_app_host = std::make_shared<AppCommandHost>();
  m_app_host->state = m_options.state;
  if (m_options.vault) m_app_host->vault = m_options.vault->vault;
  m_app_host->onboarding = m_options.onboarding;
  // Model downloads: the speech model and queue commands, the onboarding
  // plan's model services, and the queue's worker from set-up to exit.
  const ModelDownloadWiring downloads{
      .state = m_options.state,
      .emit = [gate = m_emit_gate](std::string_view event,
                                   std::string payload) { return gate->emit_text(event, std::move(payload)); },
      // A job the worker hands over once the pool has ended runs on the
      // worker's own thread, which waits for it (the teardown stops the
      // worker before the pool ends).
      .spawn_blocking = [spawner](std::function<void()> task) { spawner.spawn_or_run(std::move(task)); }};
  if (m_options.state) use_test_model_catalogue(*m_options.state);
  register_model_commands(m_dispatcher, downloads);
  fill_onboarding_model_services(m_app_host->onboarding, downloads);
  if (!m_options.setup.start_download_queue && m_options.state) {
    m_options.setup.start_download_queue = download_queue_start_step(downloads);
  }
  m_app_host->update = m_options.update;
  m_app_host->mcp = m_options.mcp;
  if (!m_app_host->mcp.apply_state && m_options.vault)
    m_app_host->mcp.apply_state = m_options.vault->hooks.mcp_apply_state;
  if (m_options.state && m_app_host->vault) {
    m_mcp = wire_mcp_server({.state = m_options.state,
                             .vault = m_app_host->vault,
                             .emit = [gate = m_emit_gate](std::string_view event, std::string payload) {
                               return gate->emit_text(event, std::move(payload));
                             },
                             .spawn_blocking = spawn,
                             .ui_thread = std::this_thread::get_id(),
                             .on_imported = mcp_import_workflows(m_options.state->profile_dir())});
    const commands::McpServerHooks served = mcp_server_hooks(m_mcp);
    if (!m_app_host->mcp.apply_state) m_app_host->mcp.apply_state = served.apply_state;
    if (!m_app_host->mcp.running) m_app_host->mcp.running = served.running;
    if (!m_app_host->mcp.port_available) m_app_host->mcp.port_available = served.port_available;
  }
  if (m_options.recording_active) m_app_host->recording_active = m_options.recording_active;
  m_app_host->ai_jobs = commands::AiJobs::create([gate = m_emit_gate](std::string_view event, std::string payload) {
    return gate->emit_text(event, std::move(payload));
  });
  m_app_host->machine_settings.set_tray_enabled = [this](bool enabled) -> std::expected<void, std::string> {
    set_tray_enabled(enabled);
    return {};
  };
  const RecordHotkeyApp hotkey_app{
      .spawn = spawn,
      .window_op = [this](const std::function<WindowResult(WindowHost&)>& op) { return window_op(op); },
      .control = [this] { return m_recording_host ? m_recording_host->control : nullptr; },
      .state = m_options.state,
      .vault = m_app_host->vault,
      .list_sources = m_app_host->list_sources,
      .emit = [gate = m_emit_gate](std::string_view event,
                                   std::optional<std::string> text) { gate->emit_named(event, text); },
      .after_set_up = [latch = m_set_up_done](std::function<void()> press) { latch->then(std::move(press)); }};
  if (!m_options.setup.register_record_hotkey) m_options.setup.register_record_hotkey = make_record_hotkey(hotkey_app);
  auto reminder_host = std::make_shared<ReminderHost>();
  reminder_host->window_op = [this](const std::function<WindowResult(WindowHost&)>& op) { return window_op(op); };
  reminder_host->reminders = &m_reminders;
  reminder_host->state = m_options.state;
  reminder_host->emit_all = [gate = m_emit_gate](std::string_view event) { gate->emit(event, json::Value()); };
  reminder_host->emit_to = [gate = m_emit_gate](std::string_view label, std::string_view event) {
    std::lock_guard lock(gate->mutex);
    if (gate->hub != nullptr) gate->hub->emit_to(label, event, json::Value());
  };
  reminder_host->start_recording = make_record_press(hotkey_app);
  register_reminder_commands(m_dispatcher, reminder_host);
  m_app_host->machine_settings.register_record_hotkey = m_options.setup.register_record_hotkey;
  m_app_host->emit = [gate = m_emit_gate](std::string_view event, const json::Value& payload) {
    gate->emit(event, payload);
  };
  m_app_host->pick_folder = [this]() -> std::expected<std::optional<std::string>, std::string> {
    auto chosen = std::make_shared<std::optional<std::string>>();
    auto shown = window_op([chosen](WindowHost&) -> WindowResult {
      *chosen = run_folder_picker();
      return {};
    });
    if (!shown) return std::unexpected(shown.error());
    return *chosen;
  };
  m_app_host->restart = [this](std::function<void()> before_start) { request_restart(std::move(before_start)); };
  register_app_commands(m_dispatcher, m_app_host);
  std::shared_ptr<AssistantHost> assistants;
  if (m_options.state && m_app_host->vault) {
    assistants = std::make_shared<AssistantHost>();
    assistants->builtin = std::make_shared<assistants::BuiltinModel>(
        m_options.state, m_app_host->vault, builtin_queue_of(m_options.state),
        assistants::builtin_row_of(m_options.state->download_queue().catalogue()->llm));
    assistants->env =
        assistants::AiEnv{.state = m_options.state, .vault = m_app_host->vault, .builtin = assistants->builtin};
    assistants->jobs = m_app_host->ai_jobs;
    assistants->emit = [gate = m_emit_gate](std::string_view event, std::string payload) {
      return gate->emit_text(event, std::move(payload));
    };
    assistants->spawn = spawn;
    // The queue's "llm" requests, the install's selection and warm-up, and
    // the onboarding plan's view of this machine go through the model.
    *downloads.assistants = assistants;
    auto& onboarding = m_app_host->onboarding;
    if (!onboarding.builtin_model_unsupported) {
      onboarding.builtin_model_unsupported = [builtin = assistants->builtin] {
        return builtin->probe() == assistants::BuiltinCapability::Unsupported;
      };
    }
    if (!onboarding.builtin_model_installed) {
      onboarding.builtin_model_installed = [builtin = assistants->builtin](const std::filesystem::path&) {
        return builtin->installed();
      };
    }
    // A locked vault ends the built-in model's worker; the page learns it.
    m_app_host->vault->add_lock_hook([weak = std::weak_ptr(assistants)] {
      auto host = weak.lock();
      if (!host) return;
      host->builtin->stop();
      spawn_builtin_changed(host);
    });
    register_assistant_commands(m_dispatcher, assistants);
  }

  // The finalize pipeline: its commands, recovery at launch, and the hooks
  // of the recording commands.
  auto finalize = m_options.state ? FinalizeAssembly::create(
                                        m_options.state,
                                        [gate = m_emit_gate](std::string_view event, std::string payload) {
                                          (void)gate->emit_text(event, std::move(payload));
                                        },
                                        spawn,
                                        [gate = m_emit_gate](std::string_view session_id,
                                                             const StageProgress& report) {
                                          gate->session_progress(session_id, report);
                                        },
                                        m_app_host->vault, assistants ? assistants->builtin : nullptr)
                                  : nullptr;
  // The sync server follows the vault: every change that can affect it
  // (unlock, lock, content key, pairing window end) reconciles it.
  // The hook reaches the parts through a weak slot: the vault's services
  // may call it while the application is being torn down.
  auto sync_slot = std::make_shared<std::weak_ptr<SyncLinkParts>>();
  std::function<void()> reconcile_sync;
  if (m_options.vault) {
    reconcile_sync = m_options.vault->hooks.reconcile_sync_server;
    if (!reconcile_sync) {
      reconcile_sync = [sync_slot] {
        if (auto parts = sync_slot->lock()) (void)parts->reconcile_server();
      };
    }
  }
  m_sync = wire_sync_link(m_app_host->vault.get(), reconcile_sync, m_options.sync_clock);
  m_sync->host_address = m_options.sync_host_address;
  *sync_slot = m_sync;
  wire_sync_server(*m_sync, {.state = m_options.state,
                             .vault = m_app_host->vault,
                             .emit = [gate = m_emit_gate](std::string_view event, std::string payload) {
                               return gate->emit_text(event, std::move(payload));
                             },
                             .spawn_blocking = spawn,
                             .finalize = finalize ? finalize->app() : nullptr,
                             .builtin = assistants ? assistants->builtin : nullptr,
                             .port = m_options.sync_port,
                             .peripheral = m_options.sync_peripheral});
  register_sync_commands(m_dispatcher, m_options.state, m_sync);
  // Name lookups and withdrawals of pairing advertisements end with the app.
  m_options.exit_flush.push_back([] { sync::join_discovery_threads(); });
  // A later orphan scan waits no longer than the app runs.
  if (finalize) {
    m_orphan_relook = finalize->orphan_relook();
    m_options.exit_flush.push_back([relook = m_orphan_relook] { relook->stop(); });
  }
  // The listener stops at exit, and with it the replay guard vouches for
  // every nonce it served: the process ends without its destructors.
  m_options.exit_flush.push_back([sync_slot] {
    if (auto parts = sync_slot->lock(); parts && parts->server) parts->server->stop();
  });
  // The Bluetooth services are withdrawn and their thread joined at exit.
  m_options.exit_flush.push_back([sync_slot] {
    if (auto parts = sync_slot->lock(); parts && parts->peripheral) sync::stop_ble_peripheral(*parts->peripheral);
  });
  if (m_options.vault) {
    vault::VaultHost host = *m_options.vault;
    if (finalize) finalize->fill_vault_hooks(host.hooks);
    // An unlock can make the model usable again: the page hears it.
    // At start the model's probe (a worker process) waits for the main
    // page's first screen, which it would otherwise slow.
    if (assistants && !host.hooks.emit_builtin_model_changed) {
      host.hooks.emit_builtin_model_changed = [assistants, after = m_first_screen] {
        after->then([assistants] { spawn_builtin_changed(assistants); });
      };
    }
    // The sync reconcile keeps its place among the vault services' steps,
    // start-up included: the integrity pass and the workflow engine's wake
    // come after it.
    host.hooks.reconcile_sync_server = reconcile_sync;
    // A lock stops the listener while the vault is open: its stop seals
    // what the replay guard recorded.
    host.hooks.stop_sync_server = [sync_slot] {
      if (auto parts = sync_slot->lock(); parts && parts->server) parts->server->stop();
    };
    if (!host.hooks.mcp_apply_state) host.hooks.mcp_apply_state = m_app_host->mcp.apply_state;
    m_migrations = wire_migrations(host, m_app_host->list_sources);
    // Exit asks the background migrations to stop and waits for none.
    m_options.exit_flush.push_back([migrations = m_migrations] { migrations->request_stop(); });
    host.emit = [gate = m_emit_gate](std::string_view event,
                                     const json::Value& payload) -> std::expected<void, std::string> {
      gate->emit(event, payload);
      return {};
    };
    host.spawn_blocking = spawn;
    if (!host.hooks.wake_workflow_engine) host.hooks.wake_workflow_engine = [] { integrations::wake_workflow_engine(); };
    // Folder picks are forgotten whenever the vault closes.
    if (!host.hooks.clear_dialog_picks) host.hooks.clear_dialog_picks = [picks = m_app_host->picks] { picks->clear(); };
    m_vault = std::make_shared<vault::VaultCommands>(std::make_shared<vault::VaultServices>(std::move(host)));
  }
  register_vault_commands(m_dispatcher, [vault = m_vault]() -> vault::VaultCommands* { return vault.get(); });
  if (m_options.state && m_app_host->vault) wire_desktop_tombstones(m_options.state, m_app_host->vault);

  auto library_host = std::make_shared<LibraryCommandHost>();
  library_host->state = m_options.state;
  library_host->vault = m_app_host->vault;
  library_host->emit = [gate = m_emit_gate](std::string_view event, std::string payload) {
    return gate->emit_text(event, std::move(payload));
  };
  library_host->picks = m_app_host->picks;
  library_host->stop_recording_of = [this](std::string_view session_id) {
    const bool stopped =
        m_recording_host && m_recording_host->control && m_recording_host->control->stop_before_delete(session_id);
    // The live naming and the live diarize pass of the session end with it.
    cancel_live_work(session_id);
    return stopped;
  };
  library_host->recording_holds = [this](std::string_view session_id) {
    return m_recording_host && recording_holds_session(m_recording_host->control.get(), session_id);
  };
  LibraryWiring library_wiring{.window_op = [this](const auto& op) { return window_op(op); }, .check_integrity = {}};
  if (finalize) {
    library_wiring.check_integrity = [app = finalize->app()](std::string_view session_id) {
      (void)finalize::check_session_integrity(app->context, session_id);
    };
    library_host->session_state = finalize->state_reader();
  }
  if (m_options.state) {
    library_host->trigger_workflows = [profile = m_options.state->profile_dir()](
                                          std::string_view trigger, const integrations::SessionSnapshot& snapshot) {
      if (auto parsed = commands::deserialize_workflow_trigger(fmt::format("\"{}\"", trigger))) {
        integrations::trigger_workflows(profile, *parsed, snapshot);
      }
    };
  }
  wire_library_host(*library_host, library_wiring);
  m_library_host = library_host;
  register_library_commands(m_dispatcher, library_host);

  auto meters = register_meter_commands(
      m_dispatcher, m_options.state,
      [gate = m_emit_gate](std::string_view event, std::string payload) { (void)gate->emit_text(event, payload); },
      [gate = m_emit_gate](std::string_view event, std::optional<std::string> text) { gate->emit_named(event, text); },
      m_app_host->list_sources);
  m_recording_host = std::make_shared<RecordingCommandHost>();
  if (m_options.state) {
    recording_control::RecordingServices services;
    services.state = m_options.state;
    add_live_pipeline(services);
    services.emit = [gate = m_emit_gate](std::string_view event, std::string payload) {
      (void)gate->emit_text(event, std::move(payload));
    };
    services.finish_in_main_window = [this, gate = m_emit_gate] {
      (void)window_op([](WindowHost& host) { return show_window_by_mode(host); });
      std::lock_guard lock(gate->mutex);
      if (gate->hub != nullptr) gate->hub->emit_to("main", "tavik://recording/finish", json::Value());
    };
    services.hour12 = [this] { return m_clock.hour12(); };
    services.list_sources = m_app_host->list_sources;
    services.adjust_config = [this](recorder::RecorderConfig& config,
                                    const std::optional<recording_control::LiveEngineChoice>&) {
      config.topology_hub = m_topology.get();
      config.level_hints = recording_control::mic_gates_reader(m_options.state->profile_dir());
      recording_control::apply_bt_headset_prefs(m_options.state->profile_dir(), config.mic_node_name);
    };
    services.release_preview_meters = [meters] { meters->release_all(); };
    add_live_names_services(services, m_options.state, m_app_host->vault,
                            [gate = m_emit_gate](std::string_view event, std::string payload) {
                              if (auto sent = gate->emit_text(event, std::move(payload)); !sent) {
                                TAVIK_LOG_WARN("live_names", "live speakers: emit: {}", sent.error());
                              }
                            });
    services.stop_live_names = finalize->stop_signal(std::move(services.stop_live_names));
    m_recording_host->control = std::make_shared<recording_control::RecordingControl>(std::move(services));
    finalize->attach_recording(m_recording_host->control);
    m_recording_host->finalize = std::make_shared<recording_control::FinalizeCommands>(
        m_options.state,
        [gate = m_emit_gate](std::string_view event, std::string payload) {
          (void)gate->emit_text(event, std::move(payload));
        },
        finalize->recording_hooks({}));
    finalize->register_commands(m_dispatcher);
    if (!m_options.setup.start_sleep_reaction) {
      m_options.setup.start_sleep_reaction = sleep_reaction_step(m_recording_host);
    }
  }
  // A profile switch waits for no recording: it asks the recording's own flag.
  if (!m_options.recording_active && m_recording_host->control) {
    m_app_host->recording_active = [control = std::weak_ptr(m_recording_host->control)] {
      const auto held = control.lock();
      return held && held->recording_active();
    };
  }
  register_recording_commands(m_dispatcher, m_recording_host);
  register_live_names_commands(m_dispatcher, m_options.state, m_app_host->vault);
  register_calendar_commands(m_dispatcher, m_options.state, m_app_host->vault);
  wire_workflows(assistants ? assistants->builtin : nullptr);
  if (!m_options.setup.start_meeting_detection && m_options.state) {
    m_options.setup.start_meeting_detection = [this] {
      m_meeting_detect = base::start_named_thread("tavik-meeting-detect", [this](std::stop_token stop) {
        meeting_reminder_loop(meeting_reminder_services(), stop);
      });
    };
  }
  // A change of the held content keys changes which sessions open.
  vault::ContentKeyHooks key_hooks;
  key_hooks.drop_session_list_cache = [] {
    library::notify_library_changed();
    library::drop_cached_session_texts();
    assistants::drop_cached_library_indexes();
  };
  key_hooks.seal_migration_progress = [](const std::filesystem::path& profile) {
    return migrations::seal_progress(profile);
  };
  vault::set_content_key_hooks(std::move(key_hooks));
}

void Application::wire_workflows(std::shared_ptr<assistants::BuiltinModel> builtin) {
  register_workflow_commands(m_dispatcher, std::make_shared<const WorkflowCommandHost>(WorkflowCommandHost{
                                               .state = m_options.state,
                                               .vault = m_app_host->vault,
                                               .picks = m_app_host->picks,
                                               .webhook = {}}));
  if (!m_options.state || !m_app_host->vault) return;
  if (!m_options.setup.start_workflow_engine) {
    m_options.setup.start_workflow_engine = [this, builtin] {
      integrations::WorkflowEngineServices services;
      services.env = integrations::StepEnv{
          .state = m_options.state,
          .vault = m_app_host->vault,
          .ai = std::make_shared<const assistants::AiEnv>(
              assistants::AiEnv{.state = m_options.state, .vault = m_app_host->vault, .builtin = builtin}),
          .webhook = {}};
      services.emit = [gate = m_emit_gate](std::string payload) {
        (void)gate->emit_text(integrations::WORKFLOW_RUN_EVENT, std::move(payload));
      };
      m_workflow_engine = integrations::WorkflowEngine::start(std::move(services));
    };
  }
  if (!m_options.setup.run_finalized_workflows) {
    m_options.setup.run_finalized_workflows =
        [profile = m_options.state->profile_dir()](const std::string& session_id) -> std::expected<void, std::string> {
      auto queued = integrations::trigger_session_workflows(profile, commands::WorkflowTrigger::Finalized, session_id);
      if (!queued) return std::unexpected(std::move(queued.error()));
      return {};
    };
  }
}

Application::~Application() {
  // The set-up's thread uses every part below; a quit during the set-up
  // ends it first.
  stop_setup_steps();
  // What queues work or uses the parts from threads of its own stops first,
  // for good. The engine's runs use the vault, the event hub and the
  // profile (a run in progress finishes).
  if (m_workflow_engine) m_workflow_engine->stop();
  // A pairing window's end reconciles the sync parts from the expiry's
  // own thread, holding them meanwhile: that thread ends while m_sync
  // still owns them, or their last owner would be that thread, which
  // cannot join itself.
  if (m_sync && m_sync->expiry) m_sync->expiry->stop();
  // Calls still queued for the UI thread are dropped from here on.
  m_ui_token.store(nullptr);
  if (m_migrations) m_migrations->stop_and_join();
  // The meeting prompts use the windows and the recording control.
  m_meeting_detect = {};
  if (m_vault) m_vault->services().stop_content_key_watch();
  // A listener that queued a request behind the pool's last task would
  // wait for it without end.
  if (m_sync && m_sync->server) m_sync->server->close();
  if (m_orphan_relook) m_orphan_relook->stop();
  // A model download runs on the pool, for as long as its transfer lasts,
  // while the queue's worker waits for it: the worker stops first and
  // abandons it, its entry kept queued for the next start.
  if (m_options.state) m_options.state->download_queue().stop();
  // The task pool's work may reach every part: the pool runs what is
  // queued, with the application whole, and ends before any part goes.
  // From here on every hook's spawn is refused, and a call the dispatcher
  // is handed is answered that the application is closing.
  m_tasks.stop_and_join();
  {
    std::lock_guard lock(m_emit_gate->mutex);
    m_emit_gate->hub = nullptr;
  }
  // An active recording is closed before the event hub and the topology
  // hub it uses go.
  if (m_recording_host) m_recording_host->control.reset();
  m_topology_forwarder = {};
  if (m_gui && m_gui->snapshot_listener != 0) m_events.unlisten(m_gui->snapshot_listener);
  m_gui.reset();
  // After the pool's last command, which may have reconciled the link
  // (an unlock starts the peripheral): nothing reconciles it any more.
  if (m_sync && m_sync->peripheral) sync::stop_ble_peripheral(*m_sync->peripheral);
}

MeetingReminderServices Application::meeting_reminder_services() {
  MeetingReminderServices services;
  services.gate = [vault = m_app_host->vault] {
    return vault && vault::vault_is_unlocked(*vault) && commands::read_eula() && commands::read_consent() &&
           commands::onboarding_complete();
  };
  services.recording = [this] {
    // The state alone: a snapshot would move the page clock's anchor.
    const auto control = m_recording_host ? m_recording_host->control : nullptr;
    const auto state = control ? control->active_state() : std::nullopt;
    if (!state) return RecordingStatus::NotRecording;
    switch (*state) {
      case recorder::RecorderState::Recording:
        return RecordingStatus::Recording;
      case recorder::RecorderState::Paused:
        return RecordingStatus::Paused;
      default:
        return RecordingStatus::NotRecording;
    }
  };
  services.take_system_audio_seen = [this] {
    const auto control = m_recording_host ? m_recording_host->control : nullptr;
    return control && control->take_system_sound_seen();
  };
  services.prompt_settings = [state = m_options.state]() -> std::optional<foundation::MeetingPrompt> {
    if (!state) return std::nullopt;
    return foundation::current_machine_settings(*state).meeting_prompt;
  };
  services.reminder_visible = [this] {
    bool visible = false;
    (void)window_op([&visible](WindowHost& host) -> WindowResult {
      if (!host.exists(REMINDER_WINDOW)) return {};
      visible = host.is_visible(REMINDER_WINDOW).value_or(false);
      return {};
    });
    return visible;
  };
  services.mic_apps = [] {
    std::vector<std::string> names;
    for (auto& process : audio_engine::list_other_mic_processes()) names.push_back(std::move(process.name));
    return names;
  };
  services.show = [this](json::Value payload, int height) -> std::optional<std::string> {
    auto shown = window_op([&](WindowHost& host) {
      return show_reminder_window(host, &m_reminders, std::move(payload), height);
    });
    if (!shown) return shown.error();
    return std::nullopt;
  };
  return services;
}

std::optional<std::uint16_t> Application::sync_listening_port() const {
  if (!m_sync || !m_sync->server) return std::nullopt;
  return m_sync->server->listening_port();
}

}  // namespace tavik::shell

// The set-up hook, in its fixed order. Its first steps (the settings
// listener, the model folders, the tray) run on the UI thread before the
// event loop; the rest runs on a thread of its own while the loop serves the
// main window's page, with its one window step (the record hotkey) handed to
// the UI thread. None of it draws anything, and the key derivations of the
// vault's unlock, its content key and the sync identity take most of a
// second. The page's calls wait for it (page_call_gate.h); the hidden windows
// and the built-in model's probe follow once the main page has painted and
// drawn its first screen.

#include <glib.h>

#include "start_latch.h"
#include "app_parts.h"
#include "log_targets.h"
#include "tavik/audio_engine/pulse_topology.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/commands/settings_commands.h"
#include "tavik/foundation/machine_settings.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/shell/app_handlers.h"
#include "tavik/shell/shell_listeners.h"
#include "tavik/shell/startup_timing.h"
#include "tavik/vault/vault_commands.h"
#include "tavik/vault/vault_mode_change.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {

namespace {

// A page that has not painted by then is not waited for any longer: the
// hidden windows and the built-in model's probe go ahead without it.
constexpr guint FIRST_PAINT_WAIT_SECONDS = 10;
// The main page has drawn its first screen once it has painted and sent no
// call for this long (its start sends them in bursts a few tens of
// milliseconds apart); it is not waited for longer than the limit.
constexpr auto PAGE_QUIET = std::chrono::milliseconds(250);
constexpr auto PAGE_QUIET_LIMIT = std::chrono::seconds(5);
constexpr guint PAGE_QUIET_POLL_MS = 50;

struct QuietWait {
  std::weak_ptr<Application*> app;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
};

gboolean stop_waiting_for_the_paint(gpointer data) {
  auto* after = static_cast<std::weak_ptr<StartLatch>*>(data);
  if (auto latch = after->lock()) latch->release();
  return G_SOURCE_REMOVE;
}

void drop_paint_wait(gpointer data) { delete static_cast<std::weak_ptr<StartLatch>*>(data); }

}  // namespace

void Application::run_setup_on_ui() {
  // Every settings change reaches the windows through this notifier.
  if (m_options.state) {
    m_options.state->set_settings_notifier(make_settings_notifier(
        m_options.state, m_app_host->list_sources,
        [gate = m_emit_gate](std::string_view event, std::string payload) { return gate->emit_text(event, payload); }));
  }
  if (auto resources = resource_folder()) apply_model_folders(*resources);
  log_waiting_models();
  if (!m_options.automation) {
    // The tray follows the recording state through its snapshot events.
    m_gui->snapshot_listener = m_events.listen("recording:snapshot", [this](const json::Value& payload) {
      on_ui_thread([text = recording_state_of_snapshot(payload)](Application& app) {
        if (app.m_gui) app.m_gui->tray.update_for_state(text);
      });
    });
    if (auto tray = m_gui->tray.set_enabled(m_options.show_tray_icon()); !tray) {
      TAVIK_LOG_WARN(log_target::TAVIK_APP, "system tray unavailable: {}", tray.error());
    }
  }
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, FIRST_PAINT_WAIT_SECONDS, stop_waiting_for_the_paint,
                             new std::weak_ptr<StartLatch>(m_first_paint), drop_paint_wait);
}

void Application::start_setup_steps() {
  m_setup = base::start_named_thread("tavik-setup", [this](std::stop_token stop) {
    run_setup_steps(stop);
    if (stop.stop_requested()) return;
    m_set_up.store(true);
    note_startup_phase("set-up done");
    on_ui_thread([](Application& app) {
      if (app.m_gui) app.m_gui->shell.open_calls();
    });
    m_set_up_done->release();
    // Held weakly: the latches outlive the application in what holds them.
    const std::weak_ptr<Application*> token = m_ui_token.load();
    const auto on_ui = [token](void (Application::*step)()) {
      run_on_ui([token, step] {
        if (auto app = token.lock()) ((*app)->*step)();
      });
    };
    m_first_paint->then([on_ui] { on_ui(&Application::wait_for_the_first_screen); });
    if (!m_options.automation) m_first_screen->then([on_ui] { on_ui(&Application::make_hidden_windows); });
  });
}

void Application::stop_setup_steps() {
  // The step under way finishes (a key derivation, the vault's services);
  // the later ones do not start.
  m_setup = {};
}

void Application::run_setup_steps(std::stop_token stop) {
  const SetupHooks& hooks = m_options.setup;
  const auto run = [&stop](const std::function<void()>& step) {
    if (step && !stop.stop_requested()) step();
  };
  note_startup_phase("set-up steps began");
  run(hooks.start_download_queue);
  run(hooks.start_sleep_reaction);
  if (stop.stop_requested()) return;

  // Device changes reach the page as "audio-sources-changed", once per
  // burst; the cached default microphone may name a device that is gone.
  m_topology = audio_engine::start_topology_hub();
  auto [sender, receiver] = audio_engine::make_device_event_channel();
  m_topology_subscription =
      std::make_unique<audio_engine::TopologySubscription>(audio_engine::subscribe_topology(*m_topology, sender));
  auto events = std::make_shared<audio_engine::DeviceEventReceiver>(std::move(receiver));
  m_topology_forwarder = base::start_named_thread(
      "tavik-ui-topology", [events, gate = m_emit_gate, state = m_options.state](std::stop_token stop) {
        const auto emit = [&gate](std::string_view event, std::string payload) {
          (void)gate->emit_text(event, std::move(payload));
        };
        forward_topology_changes(
            *events, [&] { recording_control::announce_audio_sources_changed(emit, state); }, stop);
      });

  run(hooks.start_telemetry);
  run(hooks.start_meeting_detection);
  if (stop.stop_requested()) return;
  if (m_vault) {
    const vault::VaultHost& host = m_vault->services().host();
    unlock_machine_vault_at_start(
        [&host] { return vault::auto_unlock_machine_vault(*host.app, *host.vault, host.machine); });
    note_startup_phase("vault open");
  }
  if (stop.stop_requested()) return;
  if (m_options.state) backfill_onboarding_marker(m_options.state->profile_dir());
  if (hooks.register_record_hotkey && m_options.state) {
    const auto hotkey = foundation::current_machine_settings(*m_options.state).record_hotkey;
    // The grab is the X server's and is taken on the UI thread; a loop that
    // has ended answers at once.
    (void)window_op([&](WindowHost&) -> WindowResult {
      if (auto registered = hooks.register_record_hotkey(hotkey); !registered) {
        TAVIK_LOG_WARN(log_target::TAVIK_APP, "record hotkey: {}", registered.error());
      }
      return {};
    });
  }
  if (stop.stop_requested()) return;
  if (m_vault) m_vault->services().start_content_key_watch();
  run(hooks.start_workflow_engine);
  if (hooks.run_finalized_workflows) {
    m_events.listen("library:changed", [workflows = hooks.run_finalized_workflows](const json::Value& payload) {
      on_library_changed(payload, workflows);
    });
  }
  if (stop.stop_requested()) return;
  if (m_vault) {
    vault::VaultServices& services = m_vault->services();
    start_vault_services_when_open(vault::vault_is_unlocked(*services.host().vault),
                                   [&services] { services.start_vault_services(); });
  }
  note_startup_phase("vault services started");
}

void Application::wait_for_the_first_screen() {
  // What waits for it would load or derive beside the main page's first
  // screen (the library's rows) and slow it.
  const auto poll = [](gpointer data) -> gboolean {
    auto* wait = static_cast<QuietWait*>(data);
    const auto held = wait->app.lock();
    if (!held || !(*held)->m_gui) return G_SOURCE_REMOVE;
    Application& app = **held;
    if (app.m_gui->shell.since_last_call() < PAGE_QUIET &&
        std::chrono::steady_clock::now() - wait->began < PAGE_QUIET_LIMIT) {
      return G_SOURCE_CONTINUE;
    }
    app.m_first_screen->release();
    return G_SOURCE_REMOVE;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, PAGE_QUIET_POLL_MS, poll, new QuietWait{.app = m_ui_token.load()},
                     [](gpointer data) { delete static_cast<QuietWait*>(data); });
}

void Application::make_hidden_windows() {
  if (!m_gui) return;
  // Built hidden, so that their pages are loaded before the first use.
  if (auto mini = create_mini_window(m_gui->shell); !mini) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "mini-window pre-create failed: {}", mini.error());
  }
  if (auto reminder = create_reminder_window(m_gui->shell); !reminder) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "reminder-window pre-create failed: {}", reminder.error());
  }
  note_startup_phase("hidden windows made");
}

}  // namespace tavik::shell

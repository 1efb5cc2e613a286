// The set-up hook: what runs once the windows exist and before the event
// loop starts, in its fixed order.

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

void Application::run_setup_hook() {
  const SetupHooks& hooks = m_options.setup;
  const auto run = [](const std::function<void()>& step) {
    if (step) step();
  };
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
  run(hooks.start_download_queue);
  run(hooks.start_sleep_reaction);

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
  if (m_vault) {
    const vault::VaultHost& host = m_vault->services().host();
    unlock_machine_vault_at_start(
        [&host] { return vault::auto_unlock_machine_vault(*host.app, *host.vault, host.machine); });
    note_startup_phase("vault open");
  }
  if (m_options.state) backfill_onboarding_marker(m_options.state->profile_dir());
  if (hooks.register_record_hotkey && m_options.state) {
    const auto hotkey = foundation::current_machine_settings(*m_options.state).record_hotkey;
    if (auto registered = hooks.register_record_hotkey(hotkey); !registered) {
      TAVIK_LOG_WARN(log_target::TAVIK_APP, "record hotkey: {}", registered.error());
    }
  }
  if (m_vault) m_vault->services().start_content_key_watch();
  run(hooks.start_workflow_engine);
  if (hooks.run_finalized_workflows) {
    m_events.listen("library:changed", [workflows = hooks.run_finalized_workflows](const json::Value& payload) {
      on_library_changed(payload, workflows);
    });
  }
  if (m_vault) {
    vault::VaultServices& services = m_vault->services();
    start_vault_services_when_open(vault::vault_is_unlocked(*services.host().vault),
                                   [&services] { services.start_vault_services(); });
  }
  note_startup_phase("vault services started");
  if (!m_options.automation) {
    // Built hidden now, so their pages are loaded before the first use.
    if (auto mini = create_mini_window(m_gui->shell); !mini) {
      TAVIK_LOG_WARN(log_target::TAVIK_APP, "mini-window pre-create failed: {}", mini.error());
    }
    if (auto reminder = create_reminder_window(m_gui->shell); !reminder) {
      TAVIK_LOG_WARN(log_target::TAVIK_APP, "reminder-window pre-create failed: {}", reminder.error());
    }
    note_startup_phase("hidden windows made");
  }
}

}  // namespace tavik::shell

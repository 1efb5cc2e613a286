/*
 * Carries changes between the core and the windows: saved settings go out as events, and a library
 * change of kind "finalized" starts the workflows for its session. The notifier does its work on a
 * detached thread, which calls emit_settings_changed under a process-wide lock. Failures end in
 * the log and do not reach whoever made the change.
 */
#include "tavik/shell/shell_listeners.h"

#include <mutex>
#include <thread>

#include "tavik/base/log.h"

namespace tavik::shell {

namespace {

// A local static is built once, on first use, even when several threads arrive together.
std::mutex& settings_event_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void emit_settings_changed(foundation::AppState& state, bool machine, const commands::SourceLister& list_sources,
                           const TextEmitter& emit) {
  // Held across both the read and the emit. Otherwise one thread could read an old state, pause,
  // and send it after another had sent the newer one.
  std::lock_guard lock(settings_event_lock());
  // Read now, not when the change was made: two quick changes may both
  // send the newest state, and each save still sends one event.
  auto payload = machine
                     ? commands::serialize_machine_settings_event(commands::machine_settings_body(state, list_sources))
                     : commands::serialize_settings_view(foundation::read_settings_body(state));
  if (!payload) {
    TAVIK_LOG_WARN("commands::settings", "settings: change not emitted: {}", payload.error().to_string());
    return;
  }
  auto sent = emit(machine ? "machine-settings:changed" : "settings:changed", std::move(*payload));
  if (!sent) TAVIK_LOG_WARN("commands::settings", "settings: change not emitted: {}", sent.error());
}

foundation::SettingsNotifier make_settings_notifier(std::weak_ptr<foundation::AppState> state,
                                                    commands::SourceLister list_sources, TextEmitter emit) {
  return [state = std::move(state), list_sources = std::move(list_sources), emit = std::move(emit)](bool machine) {
    // The thread is detached and may outlive the notifier, so it takes copies of all it uses.
    std::thread([state, list_sources, emit, machine] {
      // Nothing may leave a thread entry; the event is best effort.
      try {
        // The weak pointer does not keep the state alive for a pending event: if the state is
        // gone, nothing is sent. Once locked, it stays until the emit returns.
        if (auto held = state.lock()) emit_settings_changed(*held, machine, list_sources, emit);
      } catch (const std::exception& e) {
        TAVIK_LOG_WARN("commands::settings", "settings: change not emitted: {}", e.what());
      }
    }).detach();
  };
}

const json::Record<LibraryChange>& json_record(json::Tag<LibraryChange>) {
  static const json::Record<LibraryChange> record("P", {
                                                           json::field<&LibraryChange::kind>("kind"),
                                                           json::field<&LibraryChange::session_id>("session_id"),
                                                       });
  return record;
}

void on_library_changed(const json::Value& payload, const FinalizedWorkflows& run_workflows) {
  auto change = json::from_value<LibraryChange>(payload);
  // A payload that does not parse, another kind, or an empty callback is ignored without a log
  // line.
  if (!change || change->kind != "finalized" || !run_workflows) return;
  if (auto ran = run_workflows(change->session_id); !ran) {
    TAVIK_LOG_WARN("tavik_app", "workflow snapshot (finalized {}): {}", change->session_id, ran.error());
  }
}

}  // namespace tavik::shell

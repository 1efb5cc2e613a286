#pragma once
// Small pieces that connect subsystems through the shell: the settings
// change events and the notifier that sends them, and the listener that
// turns a finished meeting ("library:changed" of kind finalized) into
// workflow runs.
//
// Thread contract: the emitter and the notifier may be called from any
// thread; the notifier returns at once and emits on a thread of its own.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/commands/settings_commands.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"

namespace tavik::shell {

// Sends an event whose payload is JSON text to every window.
using TextEmitter = std::function<std::expected<void, std::string>(std::string_view event, std::string payload_json)>;

// Emits "machine-settings:changed" (machine true) or "settings:changed"
// with the record as it is on disk now. One process-wide lock keeps two
// emissions from interleaving. A failure is logged at WARN under
// "commands::settings" as "settings: change not emitted: {}".
void emit_settings_changed(foundation::AppState& state, bool machine, const commands::SourceLister& list_sources,
                           const TextEmitter& emit);

// The callback for AppState's notifier slot: each call starts a thread of
// its own that runs emit_settings_changed and returns at once. The state
// is held weakly, so a late thread emits nothing once the state is gone.
foundation::SettingsNotifier make_settings_notifier(std::weak_ptr<foundation::AppState> state,
                                                    commands::SourceLister list_sources, TextEmitter emit);

// The payload of "library:changed" as the library listener reads it.
struct LibraryChange {
  std::string kind;
  std::string session_id;
  bool operator==(const LibraryChange&) const = default;
};
const json::Record<LibraryChange>& json_record(json::Tag<LibraryChange>);

// Runs the workflows whose trigger is "finalized" for a session; the error
// text when its snapshot cannot be built.
using FinalizedWorkflows = std::function<std::expected<void, std::string>(const std::string& session_id)>;

// The library listener: a payload that does not read as {kind, session_id}
// is dropped silently; kinds other than "finalized" do nothing; a failed
// snapshot is logged at WARN "workflow snapshot (finalized {}): {}".
void on_library_changed(const json::Value& payload, const FinalizedWorkflows& run_workflows);

}  // namespace tavik::shell

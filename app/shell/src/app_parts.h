#pragma once
// The application's private parts that its source files share: the event
// gate for threads that may outlive it, and the windows with the tray.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gtk_shell.h"
#include "tavik/json/value.h"
#include "tavik/shell/app.h"
#include "tavik/shell/shell_tasks.h"
#include "tray.h"

namespace tavik::shell {

// Events sent from threads that may outlive the application (the settings
// notifier's) go through this gate, which the application closes once its
// task pool has ended, before its parts go.
struct Application::EmitGate {
  std::mutex mutex;
  EventHub* hub = nullptr;

  std::expected<void, std::string> emit_text(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex);
    if (hub == nullptr) return std::unexpected(std::string("the application has ended"));
    return hub->emit_text(event, std::move(payload));
  }
  void emit(std::string_view event, const json::Value& payload) {
    std::lock_guard lock(mutex);
    if (hub != nullptr) hub->emit(event, payload);
  }
  // A named event with a text payload; a failure is dropped.
  void emit_named(std::string_view event, const std::optional<std::string>& text) {
    std::lock_guard lock(mutex);
    if (hub != nullptr) (void)emit_named_event(*hub, event, text);
  }
  // A session's finishing progress; a failure is dropped.
  void session_progress(std::string_view session_id, const StageProgress& report) {
    std::lock_guard lock(mutex);
    if (hub != nullptr) emit_session_progress(*hub, session_id, report);
  }
};

struct Application::Gui {
  GtkShell shell;
  ClosePrompt close_prompt;
  Tray tray;
  EventHub::ListenerId snapshot_listener = 0;

  Gui(GtkShellOptions options, Application& app, ClosePromptHooks hooks, std::filesystem::path icon_theme_path)
      : shell(std::move(options), app.m_dispatcher, app.m_events),
        close_prompt(shell, std::move(hooks)),
        tray([this] { (void)show_window_by_mode(shell); }, [this] { shell.quit(); },
             icon_theme_path.empty() ? "" : "tavik", icon_theme_path, [&app] { return app.recording_state_text(); }) {}
};

}  // namespace tavik::shell

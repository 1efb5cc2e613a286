#pragma once
// The application's private parts that its source files share: the event
// gate for threads that may outlive it, and the windows with the tray.

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "gtk_shell.h"
#include "tavik/json/value.h"
#include "tavik/shell/app.h"
#include "tray.h"

namespace tavik::shell {

// Events sent from threads that may outlive the application (the settings
// notifier's) go through this gate, which the application closes first
// when it goes.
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
             icon_theme_path.empty() ? "" : "tavik", icon_theme_path) {}
};

}  // namespace tavik::shell

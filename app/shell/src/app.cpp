#include "tavik/shell/app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gtk_shell.h"
#include "tavik/base/log.h"
#include "tray.h"

namespace tavik::shell {

namespace {

constexpr const char* TARGET = "tavik_app";

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

struct Application::Gui {
  GtkShell shell;
  ClosePrompt close_prompt;
  Tray tray;
  EventHub::ListenerId snapshot_listener = 0;

  Gui(GtkShellOptions options, Application& app, ClosePromptHooks hooks)
      : shell(std::move(options), app.m_dispatcher, app.m_events),
        close_prompt(shell, std::move(hooks)),
        tray([this] { (void)show_window_by_mode(shell); }, [this] { shell.quit(); }, "") {}
};

AppOptions parse_app_flags(std::span<char* const> args) {
  AppOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != nullptr && std::strcmp(args[i], "--automation") == 0) options.automation = true;
  }
  return options;
}

Application::Application(AppOptions options)
    : m_options(std::move(options)),
      m_tasks(std::max(2u, std::min(8u, std::thread::hardware_concurrency()))),
      m_dispatcher([this](std::function<void()> task) { m_tasks.spawn(std::move(task)); }) {
  register_shell_commands(
      m_dispatcher, [this]() -> WindowHost* { return m_gui ? &m_gui->shell : nullptr; },
      [this]() -> ClosePrompt* { return m_gui ? &m_gui->close_prompt : nullptr; }, m_clock);
}

Application::~Application() {
  if (m_gui && m_gui->snapshot_listener != 0) m_events.unlisten(m_gui->snapshot_listener);
  m_gui.reset();
}

int Application::run() {
  if (!has_display()) {
    std::fputs("tavik: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
    return 1;
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fputs("tavik: the display could not be opened\n", stderr);
    return 1;
  }

  ClosePromptHooks hooks = m_options.close_hooks;
  auto requested = hooks.request_exit;
  hooks.request_exit = [this, requested] {
    if (requested) requested();
    request_exit();
  };
  GtkShellOptions shell_options{m_options.automation, embedded_asset_table(), std::string(embedded_bridge_script()), ""};
  m_gui = std::make_unique<Gui>(std::move(shell_options), *this, std::move(hooks));
  m_gui->shell.set_main_close_handler([this] { return m_gui->close_prompt.on_close_requested(); });
  m_gui->shell.start();

  if (!m_options.automation) {
    // The tray follows the recording state through its snapshot events.
    m_gui->snapshot_listener = m_events.listen("recording:snapshot", [this](const json::Value& payload) {
      run_on_ui([this, text = recording_state_of_snapshot(payload)] {
        if (m_gui) m_gui->tray.update_for_state(text);
      });
    });
    if (auto tray = m_gui->tray.set_enabled(m_options.show_tray_icon(), "idle"); !tray) {
      TAVIK_LOG_WARN(TARGET, "system tray unavailable: {}", tray.error());
    }
    // Built hidden now, so their pages are loaded before the first use.
    if (auto mini = create_mini_window(m_gui->shell); !mini) {
      TAVIK_LOG_WARN(TARGET, "mini-window pre-create failed: {}", mini.error());
    }
    if (auto reminder = create_reminder_window(m_gui->shell); !reminder) {
      TAVIK_LOG_WARN(TARGET, "reminder-window pre-create failed: {}", reminder.error());
    }
  }

  m_gui->shell.run();

  // The exit flush: subsystems close an active recording and their workers.
  for (const auto& step : m_options.exit_flush) {
    if (step) step();
  }
  return 0;
}

void Application::request_exit() {
  run_on_ui([this] {
    if (m_gui) m_gui->shell.quit();
  });
}

bool show_warning_box(std::string_view title, std::string_view text) {
  if (!has_display() || gtk_init_check(nullptr, nullptr) == FALSE) return false;
  const std::string title_text(title);
  const std::string body(text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title_text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace tavik::shell

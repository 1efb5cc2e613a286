#include "tavik/shell/app.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "start_latch.h"
#include "app_parts.h"
#include "library_wiring.h"
#include "log_targets.h"
#include "tavik/audio_engine/pulse_topology.h"
#include "tavik/base/log.h"
#include "tavik/foundation/profile.h"
#include "tavik/platform/known_folders.h"
#include "tavik/shell/app_handlers.h"
#include "tavik/shell/recording_handlers.h"
#include "tavik/shell/startup_timing.h"
#include "tavik/sync/sync_port.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/vault/vault_commands.h"

namespace tavik::shell {

namespace {

// A start-up that cannot open its windows is a fatal start-up failure.
constexpr int EXIT_FATAL = 101;

// The application's window icon: the logo from the page's assets, when the
// page carries one. Without it the windows open without an icon.
void set_default_window_icon(const AssetTable& assets) {
  auto png = asset_lookup(assets, "/tavik-logo.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  GError* error = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      GdkPixbuf* icon = gdk_pixbuf_scale_simple(pixbuf, 128, 128, GDK_INTERP_BILINEAR);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  } else {
    TAVIK_LOG_WARN(log_target::TAVIK_APP,
                   "failed to load the default window icon from the application icon resource: {}",
                   error != nullptr ? error->message : "unknown error");
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
}

// The tray's icon: the logo, written once into an icon-theme folder under
// the user's cache folder. Empty when there is none to write.
std::filesystem::path tray_icon_folder(const AssetTable& assets) {
  const auto png = asset_lookup(assets, "/tavik-logo.png");
  const auto cache = platform::user_cache_home();
  if (!png || !cache) return {};
  auto installed = install_tray_icon(*png, *cache / "tavik" / "icons");
  if (!installed) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "{}", installed.error());
    return {};
  }
  return *installed;
}

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

WebViewFolders web_view_folders(const std::filesystem::path& profile) {
  if (profile.empty()) return {};
  const auto cache = platform::user_cache_home();
  return WebViewFolders{
      .data = profile / "webview",
      .cache = cache ? *cache / "tavik" / "webview" / foundation::profile_key(profile) : profile / "webview" / "cache"};
}

AppOptions parse_app_flags(std::span<char* const> args) {
  AppOptions options;
  options.sync_port = sync::sync_port();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != nullptr && std::strcmp(args[i], "--automation") == 0) options.automation = true;
  }
  return options;
}

int Application::run() {
  if (!has_display()) {
    std::fputs("tavik: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
    return EXIT_FATAL;
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fputs("tavik: the display could not be opened\n", stderr);
    return EXIT_FATAL;
  }

  note_startup_phase("display open");
  set_default_window_icon(embedded_asset_table());

  ClosePromptHooks hooks = m_options.close_hooks;
  auto requested = hooks.request_exit;
  hooks.request_exit = [this, requested] {
    if (requested) requested();
    request_exit();
  };
  const WebViewFolders web =
      web_view_folders(m_options.state ? m_options.state->profile_dir() : std::filesystem::path());
  GtkShellOptions shell_options{.automation = m_options.automation,
                                .assets = embedded_asset_table(),
                                .bridge_script = std::string(embedded_bridge_script()),
                                .media_origin = media_origin_of(m_library_host.get()),
                                .web_data_dir = web.data,
                                .web_cache_dir = web.cache,
                                .first_paint = m_first_paint};
  m_gui = std::make_unique<Gui>(std::move(shell_options), *this, std::move(hooks),
                                tray_icon_folder(embedded_asset_table()));
  m_gui->shell.set_main_close_handler([this] { return m_gui->close_prompt.on_close_requested(); });
  m_gui->shell.start();
  note_startup_phase("main window made");

  // Finalize work runs on threads that lowered their priority; the steps they
  // must not run lowered go to this runner, started here from the main
  // thread so that it keeps normal priority.
  transcript::spawn_normal_priority_runner();
  run_setup_on_ui();

  m_ui_thread = std::this_thread::get_id();
  m_loop_running.store(true);
  // The rest of the set-up runs beside the loop, which meanwhile loads and
  // draws the main window's page.
  start_setup_steps();
  run_on_ui([] { note_startup_phase("event loop running"); });
  m_gui->shell.run();
  m_loop_running.store(false);
  // A quit during the set-up: its thread ends before anything it started is
  // taken down.
  stop_setup_steps();

  // The exit flush: an active recording is stopped, then the subsystems
  // close their workers.
  run_exit_flush();
  return 0;
}

void Application::request_restart(std::function<void()> before_start) {
  {
    std::lock_guard lock(m_restart_mutex);
    m_restart = before_start ? std::move(before_start) : [] {};
  }
  request_exit();
}

std::optional<std::function<void()>> Application::take_restart() {
  std::lock_guard lock(m_restart_mutex);
  return std::exchange(m_restart, std::nullopt);
}

std::shared_ptr<commands::AiJobs> Application::ai_jobs() const { return m_app_host->ai_jobs; }

std::shared_ptr<commands::DialogPicks> Application::dialog_picks() const { return m_app_host->picks; }

void Application::on_ui_thread(std::function<void(Application&)> fn) {
  run_on_ui([token = std::weak_ptr<Application*>(m_ui_token.load()), fn = std::move(fn)] {
    if (auto app = token.lock()) fn(**app);
  });
}

void Application::take_page_call(Call call) {
  on_ui_thread([call = std::move(call)](Application& app) mutable {
    if (app.m_gui) app.m_gui->shell.take_call(std::move(call));
  });
}

void Application::request_exit() {
  on_ui_thread([](Application& app) {
    if (app.m_gui) app.m_gui->shell.quit();
  });
}

WindowResult Application::window_op(const std::function<WindowResult(WindowHost&)>& op) {
  if (std::this_thread::get_id() == m_ui_thread) {
    if (!m_gui) return std::unexpected(std::string("no windows"));
    return op(m_gui->shell);
  }
  if (!m_loop_running.load()) return std::unexpected(std::string("no windows"));
  auto done = std::make_shared<std::promise<WindowResult>>();
  std::future<WindowResult> result = done->get_future();
  on_ui_thread([op, done](Application& app) {
    done->set_value(app.m_gui ? op(app.m_gui->shell) : std::unexpected(std::string("no windows")));
  });
  // The loop may end before it reaches the request; then nobody answers.
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (!m_loop_running.load()) return std::unexpected(std::string("no windows"));
  }
  return result.get();
}

std::string Application::recording_state_text() const {
  // The state alone: a snapshot would move the page clock's anchor.
  const auto control = m_recording_host ? m_recording_host->control : nullptr;
  return control ? control->active_state_text() : std::string("idle");
}

void Application::set_tray_enabled(bool enabled) {
  on_ui_thread([enabled](Application& app) {
    if (!app.m_gui) return;
    if (auto tray = app.m_gui->tray.set_enabled(enabled); !tray) {
      TAVIK_LOG_WARN(log_target::TAVIK_APP, "system tray: {}", tray.error());
    }
  });
}

std::string restart_process(char** argv, const std::function<void()>& before_start) {
  if (before_start) before_start();
  TAVIK_LOG_INFO(log_target::TAVIK_APP, "restarting");
  // The same program and process: the lock file names this process, so the
  // new start is not mistaken for a second copy.
  ::execv("/proc/self/exe", argv);
  return std::string("restart failed: ") + std::strerror(errno);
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

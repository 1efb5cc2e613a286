#include "tavik/shell/app.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "folder_picker.h"
#include "gtk_shell.h"
#include "tavik/audio_engine/pulse_topology.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/commands/settings_commands.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_search.h"
#include "tavik/platform/known_folders.h"
#include "tavik/shell/app_handlers.h"
#include "tavik/shell/library_handlers.h"
#include "tavik/shell/recording_handlers.h"
#include "tavik/shell/shell_listeners.h"
#include "tavik/shell/vault_handlers.h"
#include "tavik/vault/content_key_hooks.h"
#include "tavik/vault/vault_commands.h"
#include "tray.h"

namespace tavik::shell {

namespace {

constexpr const char* TARGET = "tavik_app";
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
    TAVIK_LOG_WARN(TARGET, "failed to load the default window icon from the application icon resource: {}",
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
    TAVIK_LOG_WARN(TARGET, "{}", installed.error());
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

WebViewFolders web_view_folders(const std::filesystem::path& profile) {
  if (profile.empty()) return {};
  const auto cache = platform::user_cache_home();
  return WebViewFolders{
      .data = profile / "webview",
      .cache = cache ? *cache / "tavik" / "webview" / foundation::profile_key(profile) : profile / "webview" / "cache"};
}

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

  m_emit_gate = std::make_shared<EmitGate>();
  m_emit_gate->hub = &m_events;
  m_app_host = std::make_shared<AppCommandHost>();
  m_app_host->state = m_options.state;
  if (m_options.vault) m_app_host->vault = m_options.vault->vault;
  m_app_host->onboarding = m_options.onboarding;
  m_app_host->update = m_options.update;
  m_app_host->mcp = m_options.mcp;
  if (!m_app_host->mcp.apply_state && m_options.vault)
    m_app_host->mcp.apply_state = m_options.vault->hooks.mcp_apply_state;
  if (m_options.recording_active) m_app_host->recording_active = m_options.recording_active;
  m_app_host->ai_jobs = commands::AiJobs::create([gate = m_emit_gate](std::string_view event, std::string payload) {
    return gate->emit_text(event, std::move(payload));
  });
  m_app_host->machine_settings.set_tray_enabled = [this](bool enabled) -> std::expected<void, std::string> {
    set_tray_enabled(enabled);
    return {};
  };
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

  if (m_options.vault) {
    vault::VaultHost host = *m_options.vault;
    host.emit = [this](std::string_view event, const json::Value& payload) -> std::expected<void, std::string> {
      m_events.emit(event, payload);
      return {};
    };
    host.spawn_blocking = [this](std::function<void()> task) { m_tasks.spawn(std::move(task)); };
    // Folder picks are forgotten whenever the vault closes.
    if (!host.hooks.clear_dialog_picks) host.hooks.clear_dialog_picks = [picks = m_app_host->picks] { picks->clear(); };
    m_vault = std::make_shared<vault::VaultCommands>(std::make_shared<vault::VaultServices>(std::move(host)));
  }
  register_vault_commands(m_dispatcher, [this]() -> vault::VaultCommands* { return m_vault.get(); });

  auto library_host = std::make_shared<LibraryCommandHost>();
  library_host->state = m_options.state;
  library_host->vault = m_app_host->vault;
  library_host->emit = [gate = m_emit_gate](std::string_view event, std::string payload) {
    return gate->emit_text(event, std::move(payload));
  };
  register_library_commands(m_dispatcher, library_host);

  m_recording_host = std::make_shared<RecordingCommandHost>();
  if (m_options.state) {
    recording_control::RecordingServices services;
    services.state = m_options.state;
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
    };
    services.audio_sources_changed = [gate = m_emit_gate] { gate->emit("audio-sources-changed", json::Value()); };
    m_recording_host->control = std::make_shared<recording_control::RecordingControl>(std::move(services));
    m_recording_host->finalize = std::make_shared<recording_control::FinalizeCommands>(
        m_options.state,
        [gate = m_emit_gate](std::string_view event, std::string payload) {
          (void)gate->emit_text(event, std::move(payload));
        },
        recording_control::FinalizeHooks{});
  }
  register_recording_commands(m_dispatcher, m_recording_host);
  // A change of the held content keys changes which sessions open.
  vault::ContentKeyHooks key_hooks;
  key_hooks.drop_session_list_cache = [] {
    library::notify_library_changed();
    library::drop_cached_session_texts();
  };
  vault::set_content_key_hooks(std::move(key_hooks));
}

Application::~Application() {
  {
    std::lock_guard lock(m_emit_gate->mutex);
    m_emit_gate->hub = nullptr;
  }
  // An active recording is closed before the event hub and the topology
  // hub it uses go.
  if (m_recording_host) m_recording_host->control.reset();
  m_topology_forwarder = {};
  // The watch thread emits through the event hub, which goes first.
  if (m_vault) m_vault->services().stop_content_key_watch();
  if (m_gui && m_gui->snapshot_listener != 0) m_events.unlisten(m_gui->snapshot_listener);
  m_gui.reset();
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

  set_default_window_icon(embedded_asset_table());

  ClosePromptHooks hooks = m_options.close_hooks;
  auto requested = hooks.request_exit;
  hooks.request_exit = [this, requested] {
    if (requested) requested();
    request_exit();
  };
  const WebViewFolders web = web_view_folders(m_options.state ? m_options.state->profile_dir() : std::filesystem::path());
  GtkShellOptions shell_options{.automation = m_options.automation,
                                .assets = embedded_asset_table(),
                                .bridge_script = std::string(embedded_bridge_script()),
                                .media_origin = "",
                                .web_data_dir = web.data,
                                .web_cache_dir = web.cache};
  m_gui = std::make_unique<Gui>(std::move(shell_options), *this, std::move(hooks),
                                tray_icon_folder(embedded_asset_table()));
  m_gui->shell.set_main_close_handler([this] { return m_gui->close_prompt.on_close_requested(); });
  m_gui->shell.start();

  run_setup_hook();

  m_ui_thread = std::this_thread::get_id();
  m_loop_running.store(true);
  m_gui->shell.run();
  m_loop_running.store(false);

  // The exit flush: subsystems close an active recording and their workers.
  for (const auto& step : m_options.exit_flush) {
    if (step) step();
  }
  return 0;
}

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
  m_topology_forwarder =
      base::start_named_thread("tavik-ui-topology", [events, gate = m_emit_gate](std::stop_token stop) {
        forward_topology_changes(
            *events,
            [&gate] {
              commands::clear_resolved_default_mic();
              gate->emit("audio-sources-changed", json::Value());
            },
            stop);
      });

  run(hooks.start_telemetry);
  run(hooks.start_meeting_detection);
  if (m_options.state) backfill_onboarding_marker(m_options.state->profile_dir());
  if (hooks.register_record_hotkey && m_options.state) {
    const auto hotkey = foundation::current_machine_settings(*m_options.state).record_hotkey;
    if (auto registered = hooks.register_record_hotkey(hotkey); !registered) {
      TAVIK_LOG_WARN(TARGET, "record hotkey: {}", registered.error());
    }
  }
  run(hooks.start_workflow_engine);
  if (hooks.run_finalized_workflows) {
    m_events.listen("library:changed", [workflows = hooks.run_finalized_workflows](const json::Value& payload) {
      on_library_changed(payload, workflows);
    });
  }
  // Unlocks a machine-mode vault, starts the content-key watch and the
  // services that need the open vault.
  if (m_vault) vault::run_vault_setup(m_vault->services());
  if (!m_options.automation) {
    // Built hidden now, so their pages are loaded before the first use.
    if (auto mini = create_mini_window(m_gui->shell); !mini) {
      TAVIK_LOG_WARN(TARGET, "mini-window pre-create failed: {}", mini.error());
    }
    if (auto reminder = create_reminder_window(m_gui->shell); !reminder) {
      TAVIK_LOG_WARN(TARGET, "reminder-window pre-create failed: {}", reminder.error());
    }
  }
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

void Application::request_exit() {
  run_on_ui([this] {
    if (m_gui) m_gui->shell.quit();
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
  run_on_ui(
      [this, op, done] { done->set_value(m_gui ? op(m_gui->shell) : std::unexpected(std::string("no windows"))); });
  // The loop may end before it reaches the request; then nobody answers.
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (!m_loop_running.load()) return std::unexpected(std::string("no windows"));
  }
  return result.get();
}

void Application::set_tray_enabled(bool enabled) {
  run_on_ui([this, enabled] {
    if (!m_gui) return;
    if (auto tray = m_gui->tray.set_enabled(enabled, "idle"); !tray) {
      TAVIK_LOG_WARN(TARGET, "system tray: {}", tray.error());
    }
  });
}

std::string restart_process(char** argv, const std::function<void()>& before_start) {
  if (before_start) before_start();
  TAVIK_LOG_INFO(TARGET, "restarting");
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

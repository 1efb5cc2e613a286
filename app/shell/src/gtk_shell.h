#pragma once
// The GTK 3 + WebKitGTK side of the shell: the web context with the app's
// own URI scheme, one web view per window, the script message channel from
// the page, navigation and new-window refusal, and the automation session
// for WebDriver. Everything here runs on the UI (main) thread unless a
// member says otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>

#include "page_call_gate.h"
#include "tavik/shell/assets.h"
#include "tavik/shell/command_registry.h"
#include "tavik/shell/events.h"
#include "tavik/shell/window_host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tavik::shell {

class StartLatch;

// The app's own origin: pages from anywhere else get no commands.
inline constexpr std::string_view APP_SCHEME = "tavik";
inline constexpr std::string_view APP_ORIGIN = "tavik://app";
inline constexpr std::string_view APP_ENTRY_URL = "tavik://app/index.html";

// Runs fn on the UI thread: queued from other threads, queued as well when
// called on the UI thread (so callers never re-enter WebKit).
void run_on_ui(std::function<void()> fn);

struct GtkShellOptions {
  bool automation = false;
  AssetTable assets;
  std::string bridge_script;
  // The media server's origin for the page's policy, once it runs.
  std::string media_origin;
  // The web view's own storage folders (WebViewFolders); WebKit's defaults
  // when empty.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  // Released when the main window's page first painted (may be null).
  std::shared_ptr<StartLatch> first_paint;
};

class GtkShell final : public WindowHost {
 public:
  GtkShell(GtkShellOptions options, Dispatcher& dispatcher, EventHub& events);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates the main window, or, for automation, waits for the driver to
  // ask for its view.
  void start();
  // Runs the event loop until quit().
  void run();
  void quit();

  // Called when the main window asks to close; true keeps it open.
  void set_main_close_handler(std::function<bool()> handler) { m_main_close = std::move(handler); }

  // A page's call: it waits for the set-up until open_calls() (window
  // operations of the page's own, dragging and the like, never wait).
  void take_call(Call call);
  void open_calls() { m_calls.open(); }
  // How long ago a page's last call came (the time since start without one).
  std::chrono::steady_clock::duration since_last_call() const;

  // Evaluates a script in the page of the view with this serial, if it
  // still exists.
  void evaluate(std::uint64_t serial, const std::string& script);

  // WindowHost.
  bool exists(std::string_view label) override;
  WindowResult build(const WindowOptions& options) override;
  WindowResult show(std::string_view label) override;
  WindowResult hide(std::string_view label) override;
  WindowResult focus(std::string_view label) override;
  void accept_launch_token(std::string_view label, std::string_view token) override;
  WindowResult minimize(std::string_view label) override;
  WindowResult unminimize(std::string_view label) override;
  std::expected<bool, std::string> is_minimized(std::string_view label) override;
  std::expected<bool, std::string> is_visible(std::string_view label) override;
  WindowResult set_inner_size(std::string_view label, int width, int height) override;
  WindowResult set_outer_position(std::string_view label, int x, int y) override;
  std::optional<Monitor> monitor_at_cursor() override;
  std::optional<Monitor> monitor_of(std::string_view label) override;
  std::optional<Monitor> primary_monitor() override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  // Whether the window has the keyboard focus.
  std::expected<bool, std::string> has_focus(std::string_view label);

  struct View {
    GtkShell* shell = nullptr;
    std::string label;
    std::uint64_t serial = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;
  };

  // Signal entry points (public for the C callbacks).
  void on_script_message(View& view, const std::string& text);
  void on_window_destroyed(View& view);
  bool on_main_delete();

  WebKitWebView* create_automation_view();

 private:
  View* find(std::string_view label);
  View& make_view(const WindowOptions& options, bool automation);
  void handle_shell_operation(View& view, std::uint64_t id, const std::string& name, const json::Value& args);
  void answer(std::uint64_t serial, std::uint64_t id, const std::string& outcome);
  void deliver_event(const std::optional<std::string>& target, const std::string& event, const std::string& payload);

  GtkShellOptions m_options;
  Dispatcher& m_dispatcher;
  EventHub& m_events;
  WebKitWebContext* m_context = nullptr;
  std::map<std::string, std::unique_ptr<View>, std::less<>> m_views;
  std::uint64_t m_next_serial = 1;
  std::function<bool()> m_main_close;
  PageCallGate m_calls;
  std::chrono::steady_clock::time_point m_last_call = std::chrono::steady_clock::now();
  bool m_running = false;
};

}  // namespace tavik::shell

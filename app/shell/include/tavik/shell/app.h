#pragma once
// The assembled application: the command dispatcher, the event hub, the
// managed values the shell owns, and the GTK event loop with the main, mini
// and reminder windows and the tray.
//
// Assembly, in main(): build an Application, let each subsystem register
// its command handlers on commands() and its listeners on events(), then
// run(). run() returns the process exit status once the event loop has
// ended and the exit flush has run.
//
// Thread contract: construct, register and run on the main thread.
// commands() and events() may be used from any thread afterwards;
// request_exit() too.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavik/commands/ai_jobs.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/commands/mcp_commands.h"
#include "tavik/commands/onboarding.h"
#include "tavik/commands/update_check.h"
#include "tavik/shell/close_prompt.h"
#include "tavik/shell/command_registry.h"
#include "tavik/shell/events.h"
#include "tavik/shell/setup_hook.h"
#include "tavik/shell/task_pool.h"
#include "tavik/shell/windows.h"

namespace tavik::audio_engine {
class TopologyHub;
class TopologySubscription;
}  // namespace tavik::audio_engine

namespace tavik::vault {
struct VaultHost;
class VaultCommands;
}  // namespace tavik::vault

namespace tavik::assistants {
class BuiltinModel;
}

namespace tavik::mcp {
class McpHandle;
}

namespace tavik::sync {
class SyncClock;
class PeripheralHandle;
}  // namespace tavik::sync

namespace tavik::migrations {
class BackgroundMigrations;
}  // namespace tavik::migrations

namespace tavik::integrations {
class WorkflowEngine;
}

namespace tavik::finalize {
class OrphanRelook;
}

namespace tavik::shell {

// The 12-hour or 24-hour clock the page reports (set_clock_hour12); default
// titles of recordings use it. 12-hour until the page says otherwise.
class ClockStyle {
 public:
  bool hour12() const { return m_hour12.load(); }
  void set_hour12(bool value) { m_hour12.store(value); }

 private:
  std::atomic<bool> m_hour12{true};
};

struct AppOptions {
  // Lets WebKitWebDriver drive the application (the --automation flag):
  // no window is created up front; the driver's session asks for the view.
  bool automation = false;
  ClosePromptHooks close_hooks;
  // This machine's show_tray_icon.
  std::function<bool()> show_tray_icon = [] { return true; };
  // The exit flush, in order, once the event loop has ended and an active
  // recording was stopped: the subsystems' workers' shutdown. Subsystems
  // add theirs as they land.
  std::vector<std::function<void()>> exit_flush;
  // The profile's vault: its state and the hooks of the services that need
  // it. The application adds its event hub and task pool. Without it the
  // vault commands reject every call.
  std::shared_ptr<vault::VaultHost> vault;
  // The profile's application state. Without it the commands that need the
  // profile reject every call.
  std::shared_ptr<foundation::AppState> state;
  // The set-up steps of subsystems that fill them as they land.
  SetupHooks setup;
  // The model checks and downloads the onboarding plan asks for.
  commands::OnboardingServices onboarding;
  // The update check's endpoint and build values.
  commands::UpdateCheckOptions update;
  // The MCP server's state (its apply step defaults to the vault's hook).
  commands::McpServerHooks mcp;
  // Whether a recording runs or is paused (a profile switch waits for none).
  std::function<bool()> recording_active;
  // The sync server's port (parse_app_flags: sync_port(), which a test
  // may move with TAVIK_SYNC_PORT; unit tests: 0, any free port), the device link's
  // clock (none: the system's) and the pairing host (none: the one the
  // computer's name and interfaces give).
  std::uint16_t sync_port = 7845;
  const sync::SyncClock* sync_clock = nullptr;
  std::function<std::optional<std::string>()> sync_host_address;
  // The Bluetooth peripheral (none: BlueZ on the system bus).
  std::shared_ptr<sync::PeripheralHandle> sync_peripheral;
};

// Where the web view keeps what it stores for a profile: its data (local
// storage, HSTS, media keys) in "webview" inside the profile, its caches
// under the user's cache folder in "tavik/webview/<16 hex digits of the
// profile path's SHA-256>". Never WebKit's default folder, which is the
// default profile itself. Empty paths for an empty profile.
struct WebViewFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};
WebViewFolders web_view_folders(const std::filesystem::path& profile);

class StartLatch;
struct AppCommandHost;
struct MeetingReminderServices;
struct LibraryCommandHost;
struct RecordingCommandHost;
struct SyncLinkParts;

// Reads the shell's own command-line flags. Unknown arguments are ignored.
AppOptions parse_app_flags(std::span<char* const> args);

class Application {
 public:
  explicit Application(AppOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  Dispatcher& commands() { return m_dispatcher; }
  EventHub& events() { return m_events; }
  ReminderState& reminders() { return m_reminders; }
  ClockStyle& clock() { return m_clock; }

  // Opens the windows and runs the event loop. Without a display it writes
  // why to standard error and returns 101 (a fatal start-up failure) at once.
  int run();
  // Whether the set-up's steps have all run, so that the page's calls reach
  // their handlers (they wait for it until then); any thread.
  bool set_up() const { return m_set_up.load(); }
  // A call of a page, as the windows take it: it waits for the set-up, then
  // reaches commands() in the order the calls came. Any thread (handed to
  // the UI thread); dropped when the windows are gone.
  void take_page_call(Call call);
  // Ends the event loop (exit status 0); any thread.
  void request_exit();
  // Ends the event loop and asks for a new start of the program, which
  // main() carries out once the application is gone; `before_start` runs
  // right before it. Any thread.
  void request_restart(std::function<void()> before_start);
  // The restart asked for, if any (once).
  std::optional<std::function<void()>> take_restart();

  // The AI job registry the AI commands register their jobs with.
  std::shared_ptr<commands::AiJobs> ai_jobs() const;
  // What the user picked in native dialogs during this run.
  std::shared_ptr<commands::DialogPicks> dialog_picks() const;

  // Runs a window operation on the UI thread and returns its result: at
  // once on the UI thread, otherwise queued to the event loop while the
  // caller waits. Fails with "no windows" before run() has opened them.
  WindowResult window_op(const std::function<WindowResult(WindowHost&)>& op);

  // The tray switch for this machine's show_tray_icon; any thread. A
  // failure is logged as "system tray: {}".
  void set_tray_enabled(bool enabled);

  // Whether a recording runs or is paused (the perf sampler's flag); any
  // thread.
  bool recording_active() const;

  // The port the sync server listens on while it runs.
  std::optional<std::uint16_t> sync_listening_port() const;

  // The device topology hub the set-up hook started (null before run() and
  // without a display); other subsystems subscribe to it.
  audio_engine::TopologyHub* topology_hub() const { return m_topology.get(); }

 private:
  struct Gui;
  struct EmitGate;
  MeetingReminderServices meeting_reminder_services();
  // The active recording's state text for the tray ("idle" without one).
  std::string recording_state_text() const;

  // The set-up hook (app_setup.cpp): its UI steps before the event loop,
  // the rest on the "tavik-setup" thread beside it.
  void run_setup_on_ui();
  void start_setup_steps();
  void run_setup_steps(std::stop_token stop);
  // Asks the set-up thread to stop after its current step and joins it.
  void stop_setup_steps();
  // Waits for the main page, once it has painted, to go quiet: its first
  // screen is drawn, and what waits for it goes ahead (UI thread).
  void wait_for_the_first_screen();
  // The hidden mini and reminder windows.
  void make_hidden_windows();
  void run_exit_flush();
  // Queues fn for the UI thread; a call still queued when the application
  // goes is dropped, never run on a gone application.
  void on_ui_thread(std::function<void(Application&)> fn);
  // Registers the workflow and webhook commands and fills the engine's
  // set-up steps.
  // `builtin` is the built-in model the prompt steps may run on.
  void wire_workflows(std::shared_ptr<assistants::BuiltinModel> builtin);

  AppOptions m_options;
  std::shared_ptr<vault::VaultCommands> m_vault;
  // The migrations that run on threads of their own.
  std::shared_ptr<migrations::BackgroundMigrations> m_migrations;
  // The MCP server's handle.
  std::shared_ptr<mcp::McpHandle> m_mcp;
  // Its tasks may reach every part: the destructor ends it before any part
  // goes. Hooks reach it only through its spawner, which refuses work once
  // it has ended, so none of them holds the application.
  TaskPool m_tasks;
  Dispatcher m_dispatcher;
  EventHub m_events;
  ReminderState m_reminders;
  ClockStyle m_clock;
  std::shared_ptr<EmitGate> m_emit_gate;
  std::shared_ptr<AppCommandHost> m_app_host;
  std::shared_ptr<RecordingCommandHost> m_recording_host;
  std::shared_ptr<LibraryCommandHost> m_library_host;
  // The pairing state and window expiry of the device link.
  std::shared_ptr<SyncLinkParts> m_sync;
  std::unique_ptr<Gui> m_gui;
  std::unique_ptr<audio_engine::TopologyHub> m_topology;
  std::unique_ptr<audio_engine::TopologySubscription> m_topology_subscription;
  std::jthread m_topology_forwarder;
  // "tavik-meeting-detect": the meeting prompts.
  std::jthread m_meeting_detect;
  // The workflow engine's thread, started by the set-up.
  std::shared_ptr<integrations::WorkflowEngine> m_workflow_engine;
  // The later orphan scans, which queue their work on the task pool.
  std::shared_ptr<finalize::OrphanRelook> m_orphan_relook;
  std::thread::id m_ui_thread;
  std::atomic<bool> m_loop_running{false};
  // Released once the set-up's steps have run (a record hotkey pressed
  // before waits for it), at the main page's first paint, and once the page
  // has then drawn its first screen (the library's rows): what that screen
  // does not need waits for it (the hidden windows, the built-in model's
  // probe).
  std::shared_ptr<StartLatch> m_set_up_done;
  std::shared_ptr<StartLatch> m_first_paint;
  std::shared_ptr<StartLatch> m_first_screen;
  std::atomic<bool> m_set_up{false};
  // "tavik-setup": the set-up's steps beside the event loop.
  std::jthread m_setup;
  std::mutex m_restart_mutex;
  std::optional<std::function<void()>> m_restart;
  // What calls queued for the UI thread hold weakly (see on_ui_thread).
  // Atomic: any thread reads it for a call while the teardown drops it.
  std::atomic<std::shared_ptr<Application*>> m_ui_token{std::make_shared<Application*>(this)};
};

// Starts the program again in place of this process (same arguments, same
// process id, so the profile's lock stays ours), after `before_start`.
// Returns only when the new start cannot be made, with why.
std::string restart_process(char** argv, const std::function<void()>& before_start);

// The commands whose bodies live in the shell: resolve_close_prompt,
// show_main_window, show_mini_window, set_clock_hour12 and build_info.
// `windows` and `close_prompt` are looked up at call time (they exist once
// the event loop runs); before that window commands reject.
void register_shell_commands(Dispatcher& dispatcher, std::function<WindowHost*()> windows,
                             std::function<ClosePrompt*()> close_prompt, ClockStyle& clock);

// Shows a modal warning box when a display is available (used before the
// application runs, for the refused second copy). Returns whether it showed.
bool show_warning_box(std::string_view title, std::string_view text);

}  // namespace tavik::shell

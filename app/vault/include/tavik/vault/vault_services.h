#pragma once
// The services that need an open vault, started when it opens and stopped
// when it closes, and what the page is told about the content key:
//   "encryption:words_ready"  [words...]            a new content key's
//   recovery words "encryption:keys_changed" null                  the held
//   content keys or their files changed "encryption:progress"
//   {"done":n,"total":n}  the sealing of old session folders
//
// The services themselves belong to subsystems above the vault (the
// migrations, the MCP server, the sync server, the finalize pipeline, the
// workflow engine, the built-in model, the live names, the dialog picks).
// Each fills its entry of VaultServiceHooks at assembly, before the
// application runs; an entry left empty is skipped, so the vault works
// before those subsystems exist.
//
// Nothing here fails: a step that goes wrong is logged as a warning under
// "commands::lifecycle" and the remaining steps still run.
//
// Thread contract: start, stop and the announcements may run on any
// thread and overlap; each step takes the locks it needs. The content-key
// watch runs on its own thread, owned by VaultServices and joined when it
// is destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/value.h"
#include "tavik/vault/content_key_hooks.h"
#include "tavik/vault/vault_mode_change.h"
#include "tavik/vault/vault_state.h"

namespace tavik::vault {

inline constexpr std::string_view EVENT_WORDS_READY = "encryption:words_ready";
inline constexpr std::string_view EVENT_KEYS_CHANGED = "encryption:keys_changed";
inline constexpr std::string_view EVENT_PROGRESS = "encryption:progress";

// {"done":3,"total":10}
std::string serialize_seal_progress(const SealProgress& progress);

// Sends an event with its payload to every window; an error text when it
// could not be sent.
using EventEmitter =
    std::function<std::expected<void, std::string>(std::string_view event, const json::Value& payload)>;
// Runs work on a blocking worker; returns at once.
using TaskSpawner = std::function<void(std::function<void()>)>;
using SealProgressReporter = std::function<void(SealProgress)>;

struct VaultServiceHooks {
  // Runs the pending migrations; background ones (the sealing of old
  // session folders) report their progress through the reporter.
  std::function<void(SealProgressReporter report)> run_migrations;
  // Starts, restarts or stops the MCP server to match the settings and
  // the vault (it holds the server's token).
  std::function<std::expected<void, foundation::AppError>()> mcp_apply_state;
  // Starts or stops the sync server as its conditions, the vault among
  // them, say.
  std::function<void()> reconcile_sync_server;
  // Stops the sync server while the vault is still open, as it locks: the
  // stop seals into the sync identity what the server's requests recorded,
  // which needs the passphrase.
  std::function<void()> stop_sync_server;
  // The start-up integrity pass over the sessions, then orphan recovery.
  std::function<void()> run_integrity_at_startup;
  // Finishes the sessions whose finalize did not complete.
  std::function<void()> recover_orphan_sessions;
  // Wakes the workflow engine so runs waiting for the vault start now.
  std::function<void()> wake_workflow_engine;
  // Sends "builtin-model:changed" with the built-in model's state.
  std::function<void()> emit_builtin_model_changed;
  std::function<void()> stop_builtin_model;
  std::function<void()> clear_dialog_picks;
  std::function<void()> clear_live_names;
};

// What the vault's commands and services work with: the application's
// state, the vault, the event emitter, the blocking pool and the hooks.
struct VaultHost {
  std::shared_ptr<foundation::AppState> app;
  std::shared_ptr<VaultState> vault;
  EventEmitter emit;
  TaskSpawner spawn_blocking;
  VaultServiceHooks hooks;
  MachineKeySource machine;
};

class VaultServices {
 public:
  explicit VaultServices(VaultHost host);
  ~VaultServices();
  VaultServices(const VaultServices&) = delete;
  VaultServices& operator=(const VaultServices&) = delete;

  const VaultHost& host() const { return m_host; }

  // The vault has opened: content key, migrations, MCP, sync, the
  // integrity pass (first start only), the workflow wake-up and the
  // built-in model's announcement.
  void start_vault_services();
  // The vault closes: dialog picks, vault state, built-in model, live
  // names, sync, MCP and the announcement.
  void stop_vault_services();
  // While the vault is open and a content-key file this process has not
  // tried has appeared: tries it and tells the page.
  void announce_keys_changed();
  // The held content keys changed: migrations, orphan recovery, sync, the
  // session list, then "encryption:keys_changed".
  void emit_keys_changed();
  void report_seal_progress(SealProgress progress);
  // Sends "builtin-model:changed" from a short-lived task.
  void announce_builtin_model();

  // Starts the "content-key-watch" thread once; later calls do nothing.
  // It runs announce_keys_changed every `period` until destruction.
  void start_content_key_watch(std::chrono::milliseconds period = std::chrono::seconds(5));
  // Stops and joins the watch thread; it does not start again.
  void stop_content_key_watch();

 private:
  void emit_logged(std::string_view event, const json::Value& payload, std::string_view what);

  VaultHost m_host;
  std::atomic<bool> m_integrity_started{false};
  std::once_flag m_watch_once;
  std::mutex m_watch_mutex;
  std::condition_variable_any m_watch_wake;
  std::jthread m_watch;
};

}  // namespace tavik::vault

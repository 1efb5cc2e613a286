/*
 * Runs the work that depends on the vault being open or closed, through optional hooks that the
 * host supplies. Opening leads to start_vault_services and closing to stop_vault_services, while a
 * background thread looks for content keys not yet tried and passes news on through
 * announce_keys_changed. Failures reported by the steps are logged and not returned, so one of
 * them doesn't keep the later steps from running.
 */
#include "tavik/vault/vault_services.h"

#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/vault/content_key.h"
#include "tavik/vault/content_key_files.h"
#include "tavik/vault/vault_change_journal.h"
#include "tavik/vault/vault_files.h"

namespace tavik::vault {

namespace {

json::Value progress_value(const SealProgress& progress) {
  return json::Value(json::Object{{"done", json::Value(progress.done)}, {"total", json::Value(progress.total)}});
}

json::Value words_value(const RecoveryWords& words) {
  json::Array array;
  array.reserve(words.size());
  for (const SecretText& word : words) array.emplace_back(std::string(word.reveal()));
  return json::Value(std::move(array));
}

// A content key created here is sealed under the held passphrase, which a
// passphrase change must not replace meanwhile.
AppResult<ContentKeyInit> content_key_init_locked(const Path& profile, VaultState& vault, bool at_unlock) {
  const VaultWriteGuard guard(profile);
  return content_key_init(profile, vault, at_unlock);
}

}  // namespace

// A failed write gives an empty string, not an error.
std::string serialize_seal_progress(const SealProgress& progress) {
  return json::write(progress, json::Style::Compact).value_or(std::string());
}

VaultServices::VaultServices(VaultHost host) : m_host(std::move(host)) {}

// The watch thread's function holds this, so the thread has to be joined before the members it
// uses are destroyed.
VaultServices::~VaultServices() { stop_content_key_watch(); }

// Stopping is final, as the once flag is used up. The call_once also waits for a start in
// progress, so m_watch is settled when it is tested below. Must not run on the watch thread, which
// would then join itself. A second call finds nothing to join.
void VaultServices::stop_content_key_watch() {
  // A watch that never started stays off after this.
  std::call_once(m_watch_once, [] {});
  if (m_watch.joinable()) {
    m_watch.request_stop();
    m_watch_wake.notify_all();
    m_watch.join();
  }
}

// The text in what is put directly before the error, so it brings its own colon and space. Without
// an emit callback the event is dropped silently.
void VaultServices::emit_logged(std::string_view event, const json::Value& payload, std::string_view what) {
  if (!m_host.emit) return;
  if (auto sent = m_host.emit(event, payload); !sent) TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "{}{}", what, sent.error());
}

void VaultServices::announce_builtin_model() {
  if (!m_host.hooks.emit_builtin_model_changed) return;
  // A copy, because it is moved into the task below; moving the member would leave no hook for the
  // next announcement.
  auto announce = m_host.hooks.emit_builtin_model_changed;
  if (m_host.spawn_blocking) {
    m_host.spawn_blocking(std::move(announce));
  } else {
    announce();
  }
}

void VaultServices::report_seal_progress(SealProgress progress) {
  emit_logged(EVENT_PROGRESS, progress_value(progress), "seal: couldn't announce progress: ");
}

// The content key is dealt with first, so the migrations start with it opened or created where
// that is possible.
void VaultServices::start_vault_services() {
  const Path& profile = m_host.app->profile_dir();
  if (auto init = content_key_init_locked(profile, *m_host.vault, true); !init) {
    TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: {}", init.error());
  } else {
    switch (init->state) {
      case ContentKeyState::Open: break;
      // Only this state brings recovery words to show, so only a newly created key announces them.
      case ContentKeyState::Created:
        emit_logged(EVENT_WORDS_READY, words_value(init->words), "content key: couldn't announce the recovery words: ");
        break;
      case ContentKeyState::NoneYet:
        TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: none on this profile yet");
        break;
      case ContentKeyState::DoesNotOpen:
        TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: does not open with the vault's key");
        break;
    }
  }

  if (m_host.hooks.run_migrations) {
    // The callback holds this, so the hook may not keep it for use after this object is gone.
    m_host.hooks.run_migrations([this](SealProgress progress) { report_seal_progress(progress); });
  }
  if (m_host.hooks.mcp_apply_state) {
    if (auto applied = m_host.hooks.mcp_apply_state(); !applied) {
      TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "mcp: after the vault opened: {}", applied.error());
    }
  }
  if (m_host.hooks.reconcile_sync_server) m_host.hooks.reconcile_sync_server();
  // The exchange comes first and sets the flag even if no hook is present. Only the first opening
  // in this object's life finds false; locking and unlocking again doesn't repeat the check.
  if (!m_integrity_started.exchange(true) && m_host.hooks.run_integrity_at_startup) {
    if (m_host.spawn_blocking) {
      m_host.spawn_blocking(m_host.hooks.run_integrity_at_startup);
    } else {
      m_host.hooks.run_integrity_at_startup();
    }
  }
  if (m_host.hooks.wake_workflow_engine) m_host.hooks.wake_workflow_engine();
  announce_builtin_model();
}

// The sync server is stopped while the keys are still there. Reconciling it and applying the mcp
// state come after the reset, so both see a closed vault.
void VaultServices::stop_vault_services() {
  if (m_host.hooks.stop_sync_server) m_host.hooks.stop_sync_server();
  if (m_host.hooks.clear_dialog_picks) m_host.hooks.clear_dialog_picks();
  reset_vault_state(*m_host.vault);
  if (m_host.hooks.stop_builtin_model) m_host.hooks.stop_builtin_model();
  if (m_host.hooks.clear_live_names) m_host.hooks.clear_live_names();
  if (m_host.hooks.reconcile_sync_server) m_host.hooks.reconcile_sync_server();
  if (m_host.hooks.mcp_apply_state) {
    if (auto applied = m_host.hooks.mcp_apply_state(); !applied) {
      TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "mcp: after the vault closed: {}", applied.error());
    }
  }
  announce_builtin_model();
}

void VaultServices::announce_keys_changed() {
  // Both tests come before the write lock, so a periodic call with nothing to do doesn't take it.
  if (!vault_is_unlocked(*m_host.vault)) return;
  const Path& profile = m_host.app->profile_dir();
  if (!untried_content_key_exists(profile)) return;
  auto init = content_key_init_locked(profile, *m_host.vault, false);
  if (!init) {
    TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: {}", init.error());
    return;
  }
  // A change leads to the full follow-up, which ends with the same event; otherwise the event
  // alone is sent.
  if (init->changed) {
    emit_keys_changed();
    return;
  }
  emit_logged(EVENT_KEYS_CHANGED, json::Value(), "content key: couldn't announce the change: ");
}

void VaultServices::emit_keys_changed() {
  if (m_host.hooks.run_migrations) {
    m_host.hooks.run_migrations([this](SealProgress progress) { report_seal_progress(progress); });
  }
  if (m_host.hooks.recover_orphan_sessions) {
    if (m_host.spawn_blocking) {
      m_host.spawn_blocking(m_host.hooks.recover_orphan_sessions);
    } else {
      m_host.hooks.recover_orphan_sessions();
    }
  }
  if (m_host.hooks.reconcile_sync_server) m_host.hooks.reconcile_sync_server();
  // Dropped before the event goes out, so a listener that reloads the sessions in response doesn't
  // get the old list.
  run_drop_session_list_cache();
  emit_logged(EVENT_KEYS_CHANGED, json::Value(), "content key: couldn't announce the change: ");
}

// Only the first call counts; a later one with another period changes nothing. The first look at
// the keys comes after one full period.
void VaultServices::start_content_key_watch(std::chrono::milliseconds period) {
  std::call_once(m_watch_once, [this, period] {
    try {
      m_watch = base::start_named_thread("content-key-watch", [this, period](std::stop_token stop) {
        while (!stop.stop_requested()) {
          {
            std::unique_lock lock(m_watch_mutex);
            // The predicate is always false, so a spurious wakeup goes back to waiting and only
            // the end of the period or a stop request gets past this line. The lock is released
            // before the keys are looked at.
            m_watch_wake.wait_for(lock, stop, period, [] { return false; });
          }
          if (stop.stop_requested()) break;
          announce_keys_changed();
        }
      });
    } catch (const std::system_error& error) {
      // Handled inside the call_once function: an exception leaving it would keep the flag unused
      // and let a later call try again.
      TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "content key: watch thread not started: {}", error.what());
    }
  });
}

}  // namespace tavik::vault

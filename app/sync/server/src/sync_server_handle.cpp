/*
 * Starts and stops the sync listener to match what should_serve_sync decides from the vault, the
 * content key, the pairing window and the paired phones. reconcile does the matching and may be
 * called repeatedly; stop, close and the destructor go through stop_locked, which expects m_mutex
 * to be held. A stopped listener whose requests are still at work moves to m_winding_down, where
 * the destructor waits for it.
 */
#include "log_targets.h"
#include "sync_listener.h"
#include "tavik/base/log.h"
#include "tavik/foundation/app_error.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/identity/replay_sealer.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/server/sync_server.h"
#include "tavik/sync/sync_clock.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {

namespace {

SyncServeState not_serving(std::string reason) {
  return {.listening = false, .reason = std::move(reason), .port_taken = false, .turned_away = {}};
}

}  // namespace

// The identity load comes last. An open pairing window returns before it, so a first phone can
// pair while the paired list is still empty.
SyncServeState should_serve_sync(const SyncServerServices& services) {
  if (services.vault == nullptr || !vault::vault_is_unlocked(*services.vault)) return not_serving("the vault is locked");
  const bool key_held = services.has_content_key ? services.has_content_key() : sealfile::has_content_key();
  if (!key_held) return not_serving("no content key is held");
  const SyncClock& clock = services.clock != nullptr ? *services.clock : system_sync_clock();
  if (services.pairing != nullptr && pairing_window_open(*services.pairing, clock.now_unix())) {
    return {.listening = true, .reason = {}, .port_taken = false, .turned_away = {}};
  }
  auto identity = load_sync_identity(services.profile, *services.vault);
  if (!identity) return not_serving("the sync identity cannot be read: " + foundation::display_app_error(identity.error()));
  if (identity->paired.empty()) return not_serving("no phone is paired and no pairing window is open");
  return {.listening = true, .reason = {}, .port_taken = false, .turned_away = {}};
}

SyncServerHandle::SyncServerHandle(SyncServerServices services)
    : m_services(std::make_shared<const SyncServerServices>(std::move(services))) {}

// The mutex stays held during the wait, so request work must not call back into this handle. The
// replay guard is closed again because stop_locked closed it before that work had finished.
SyncServerHandle::~SyncServerHandle() {
  std::lock_guard lock(m_mutex);
  stop_locked();
  // The services go with the handle's owner: no request work may outlive it.
  for (const auto& listener : m_winding_down) listener->wait_for_work();
  // What the work that wound down recorded.
  if (!m_winding_down.empty() && m_services->vault != nullptr) {
    close_replay_guard(m_services->profile, *m_services->vault);
  }
}

void SyncServerHandle::stop_locked() {
  if (!m_running) return;
  m_running->stop();
  // The list keeps a working listener alive; the reset then finds an already empty pointer.
  // erase_if drops listeners that have finished since, so restarts do not pile them up.
  if (m_running->working()) m_winding_down.push_back(std::move(m_running));
  m_running.reset();
  std::erase_if(m_winding_down, [](const std::shared_ptr<Listener>& listener) { return !listener->working(); });
  TAVIK_LOG_INFO(log_target::SERVER, "sync: listener stopped");
  // The identity vouches for every nonce served, so a copy of the record
  // put back before the next start is found older.
  if (m_services->vault != nullptr) close_replay_guard(m_services->profile, *m_services->vault);
}

void SyncServerHandle::stop() {
  std::lock_guard lock(m_mutex);
  stop_locked();
}

// m_closed is set under the lock that reconcile takes, so no later reconcile starts a listener.
// After a plain stop, one can.
void SyncServerHandle::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  stop_locked();
}

SyncServeState SyncServerHandle::reconcile() {
  std::lock_guard lock(m_mutex);
  if (m_closed) return not_serving("the application is ending");
  SyncServeState wanted = should_serve_sync(*m_services);
  // A listener that ended by itself serves nobody: it counts as stopped,
  // and this call starts a new one when one is wanted.
  if (m_running && m_running->ended()) stop_locked();
  // Equal means there is nothing to start or stop: both true refreshes turned_away, both false
  // hands back the reason for not serving.
  if (wanted.listening == static_cast<bool>(m_running)) {
    if (m_running) wanted.turned_away = m_running->turned_away_while_pairing();
    return wanted;
  }
  if (!wanted.listening) {
    stop_locked();
    return wanted;
  }
  // should_serve_sync may have returned on an open pairing window without loading the identity, so
  // it is loaded here. The vault is not null at this point, since a null one gives listening =
  // false.
  auto identity = load_sync_identity(m_services->profile, *m_services->vault);
  if (!identity) return not_serving("the sync identity cannot be read: " + foundation::display_app_error(identity.error()));
  // The replay guard's record is read before the first request can come:
  // no request pays for it.
  const SyncClock& clock = m_services->clock != nullptr ? *m_services->clock : system_sync_clock();
  warm_replay_guard(m_services->profile, *m_services->vault, clock);
  auto listener = Listener::start(m_services, *identity);
  if (!listener) {
    // m_running stays empty after a failed start, so the next reconcile tries again.
    SyncServeState refused = not_serving(listener.error().text);
    refused.port_taken = listener.error().port_taken;
    return refused;
  }
  m_running = std::move(*listener);
  // Made at the first successful start and kept across later stops and starts.
  if (!m_sealer) m_sealer = std::make_unique<ReplaySealer>(m_services->profile, *m_services->vault);
  return wanted;
}

// A listener that ended by itself has no port here, even before reconcile has cleared it away.
std::optional<std::uint16_t> SyncServerHandle::listening_port() const {
  std::lock_guard lock(m_mutex);
  if (!m_running || m_running->ended()) return std::nullopt;
  return m_running->port();
}

void SyncServerHandle::close_device_connections(std::string_view device_id) {
  std::lock_guard lock(m_mutex);
  if (m_running) m_running->close_device_connections(device_id);
}

}  // namespace tavik::sync

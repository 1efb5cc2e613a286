#pragma once
// The running listener of the sync server: the TLS configuration built
// from the identity, the bound socket, and the thread ("tavik-sync") that
// accepts, shakes hands, reads requests and writes answers. Request work
// runs on the services' blocking workers.
//
// Thread contract: start, stop and the accessors from any thread. stop
// closes the socket and every connection, joins the thread and cancels the
// request work already handed to the workers, which then stores nothing
// more; it waits for that work within its bound (`stop_wait`, 2 s) only.
// Work still running after it uses the services, so their owner waits
// with wait_for_work before freeing them.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/sync/server/sync_server.h"
#include "tavik/sync/sync_identity.h"

namespace tavik::sync {

class SyncServerHandle::Listener {
 public:
  struct Impl;

  // What failed, as reconcile reports it; `port_taken` when another
  // program holds the port.
  struct StartError {
    std::string text;
    bool port_taken = false;
  };
  static std::expected<std::shared_ptr<Listener>, StartError> start(
      std::shared_ptr<const SyncServerServices> services, const SyncIdentity& identity);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void stop();
  // Whether request work this listener handed out still runs.
  bool working() const;
  // Returns once it has all ended; no bound.
  void wait_for_work();
  // True once the listener stopped accepting by itself.
  bool ended() const;
  std::uint16_t port() const;
  void close_device_connections(std::string_view device_id);
  // What it turned away lately while a pairing window is open.
  std::optional<PairingTurnedAway> turned_away_while_pairing() const;

 private:
  explicit Listener(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
  std::shared_ptr<Impl> m_impl;
};

}  // namespace tavik::sync

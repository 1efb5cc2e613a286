#pragma once
// The sync server: a TLS HTTP/1.1 server on TCP port 7845 that paired
// phones (and a phone inside an open pairing window) reach over the local
// link. SyncServerHandle decides when it exists: reconcile() compares
// should_serve_sync with what runs and starts or stops the listener on a
// difference, so every caller that changed an input (vault opened or
// closed, content key changed, pairing window opened, cancelled or lapsed,
// device unpaired) simply calls it afterwards.
//
// A listener that ended by itself counts as stopped: reconcile reports
// false with the reason and the next call starts it again. Stopping closes
// every open connection.
//
//   SyncServerHandle server({.profile = dir, .vault = &vault, .pairing = &pairing, .emit = emit});
//   SyncServeState state = server.reconcile();  // state.listening, state.reason
//
// Thread contract: any thread but the UI thread; calls are serialised. A
// stop waits for the listener's thread (its handlers never block) and at
// most `stop_wait` (2 s) for request work, which it cancels: work still
// running then stores nothing more. Destroying the handle waits for every
// such work without bound, since it uses the services. The network work
// runs on the server's own thread ("tavik-sync"); request work goes to
// `spawn_blocking`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tavik/sync/server/sync_events.h"
#include "tavik/sync/server/sync_routes_hooks.h"
#include "tavik/sync/sync_status_records.h"  // SYNC_PORT

namespace tavik::vault {
class VaultState;
}

namespace tavik::sync {

class PairingState;
class SyncClock;

// The bounds of every connection and request. Tests shorten the deadlines;
// the running app keeps these values.
struct SyncServerLimits {
  // A phone on the local network shakes hands in well under a second; a
  // client that takes longer holds a slot for nothing.
  std::chrono::milliseconds handshake_deadline = std::chrono::seconds(3);
  std::chrono::milliseconds header_deadline = std::chrono::seconds(10);
  std::chrono::milliseconds body_idle_deadline = std::chrono::seconds(10);
  std::chrono::milliseconds pairing_body_deadline = std::chrono::seconds(10);
  std::chrono::milliseconds budget_wait = std::chrono::seconds(10);
  std::chrono::milliseconds stop_wait = std::chrono::seconds(2);
  std::size_t max_connections = 16;
  // Connections that have not proven themselves (no paired phone
  // authenticated on them) from one address, every full IPv6 address on its
  // own; the addresses of one IPv6 /64 hold at most
  // `max_connections_per_prefix` such connections between them, and a
  // newcomer of a /64 at its total takes the place of one of them.
  std::size_t max_connections_per_address = 8;
  std::size_t max_connections_per_prefix = 12;
  // At most this many of them are in their TLS handshake at once; a
  // newcomer beyond it takes the place of one of them. When all
  // `max_connections` are open, one that has not proven itself (still in
  // its handshake, or waiting without a paired phone's request) makes way.
  std::size_t max_handshakes = 8;
  // Beside `max_connections`, this many connections past their handshake
  // that have proven nothing and on which the server only waits (for a
  // request head, or a pairing body beyond the budget) are held: they cost
  // their socket and idle TLS state, no work.
  std::size_t max_waiting_connections = 128;
  // A newcomer finding no place, whose address is not suspect and keeps to
  // its rate, waits for one, accepted and unread, up to the handshake
  // deadline: at most this many at once, and of one address (of one /64)
  // as many as it may hold.
  std::size_t max_queued_connections = 64;
  // A connection younger than this makes way for no newcomer (one whose
  // request was refused excepted): it covers a phone's handshake a slow
  // Wi-Fi round trip or two away and its first request.
  std::chrono::milliseconds handshake_grace = std::chrono::seconds(1);
  // Each address may try this many connections at once, and this many a
  // second after that; one that tries faster is refused a new one while
  // `crowded_connections` are open, so a storm of reconnects from a few
  // addresses leaves the other half of the slots free.
  double connection_burst_per_address = 16;
  double connections_per_second_per_address = 8;
  std::size_t crowded_connections = 8;
  // An address one of whose connections ended having proven nothing and
  // been answered nothing but a refusal (stalled, made way, left in the
  // middle of its request, refused) is suspect for
  // `suspect_address_for`. Only for a newcomer in good standing (a phone's
  // address, or one not suspect that tried fewer than
  // `connection_burst_in_good_standing` lately, decaying as the address's
  // own count does: a steady two a second stays below four) may others make
  // way. All addresses of one IPv6 /64 together may try this many at once
  // and this many a second after that; while a /64 tries faster, its
  // suspect addresses are turned away.
  std::chrono::milliseconds suspect_address_for = std::chrono::seconds(2);
  double connection_burst_in_good_standing = 4;
  double connection_burst_per_prefix = 32;
  double connections_per_second_per_prefix = 16;
  // Refused connections are logged once when an address's run of them
  // begins, then once this often with their count.
  std::chrono::milliseconds refusal_summary = std::chrono::seconds(60);
  // A pairing body (a few hundred bytes from a phone being paired) has
  // `pairing_body_deadline` to arrive whole. At most
  // `pairing_bodies_at_once` of them hold a place, waited for as busy
  // connections, `pairing_bodies_per_address` from one address; the others
  // make way for any newcomer while they arrive. While bodies contend for
  // a place, one that brought fewer than `pairing_body_least_rate` bytes a
  // second over its last `pairing_body_window` gives its place up to a
  // newcomer. A body declaring more than `pairing_body_room` (far more than
  // a phone's identity and certificate take) holds no place.
  std::chrono::milliseconds pairing_body_window = std::chrono::seconds(2);
  std::uint64_t pairing_body_least_rate = 1'024;
  std::uint64_t pairing_body_room = 16'384;
  std::size_t pairing_bodies_at_once = 4;
  std::size_t pairing_bodies_per_address = 2;
  std::uint64_t pairing_body_limit = 65'536;
  std::uint64_t tombstone_body_limit = 65'536;
  std::uint64_t hello_body_limit = 4'194'304;
  std::uint64_t upload_body_limit = 268'435'456;
  // Every request body reserves twice its declared length from this budget,
  // shared by all connections of the process, before it is read.
  std::uint64_t body_budget_bytes = 1'073'741'824;
};

struct SyncServerServices {
  std::filesystem::path profile;
  vault::VaultState* vault = nullptr;
  PairingState* pairing = nullptr;
  SyncEmit emit;
  // Runs request work off the network thread; none: a thread per request.
  std::function<void(std::function<void()>)> spawn_blocking;
  // Whether a content key is held; none: the key store's answer.
  std::function<bool()> has_content_key;
  // The wall clock of pairing windows and hellos; none: the system's.
  const SyncClock* clock = nullptr;
  // The operations of the routes that live with the inbox and the import.
  SyncRouteHooks routes;
  SyncServerLimits limits;
  // SYNC_PORT; tests listen on 0 (any free port) instead.
  std::uint16_t port = SYNC_PORT;
};

struct SyncServeState {
  bool listening = false;
  // Why it is not listening: the vault, the content key, nothing to serve,
  // the port, or the TLS configuration. Empty while listening.
  std::string reason;
  // Another program holds the port.
  bool port_taken = false;
  // Connections the listener turned away lately while a pairing window is
  // open; none otherwise.
  std::optional<PairingTurnedAway> turned_away;
};

// Whether the server should run now: vault open, a content key held, and a
// pairing window open or at least one phone paired. With a window open the
// identity is not read.
SyncServeState should_serve_sync(const SyncServerServices& services);

// A close-on-exec dual-stack listening socket on [::]:port (IPV6_V6ONLY 0,
// SO_REUSEADDR, backlog 128), or 0.0.0.0:port when IPv6 is unavailable. An
// address in use is returned as is, with no IPv4 attempt. The descriptor is
// the caller's.
std::expected<int, std::error_code> bind_sync_listener(std::uint16_t port);

class ReplaySealer;

class SyncServerHandle {
 public:
  explicit SyncServerHandle(SyncServerServices services);
  ~SyncServerHandle();
  SyncServerHandle(const SyncServerHandle&) = delete;
  SyncServerHandle& operator=(const SyncServerHandle&) = delete;

  SyncServeState reconcile();
  // Stops the listener as reconcile does when nothing is to be served: at
  // the program's exit. Each stop also has the sealed identity vouch for
  // every nonce served (close_replay_guard).
  void stop();
  // Stops the listener for good: later reconciles start none. For the
  // application's teardown, after which no work may be queued for it.
  void close();
  // The port the running listener holds, if one runs.
  std::optional<std::uint16_t> listening_port() const;
  // Closes the connections on which this device last authenticated: what
  // unpairing it does to the connections it already holds.
  void close_device_connections(std::string_view device_id);

  class Listener;

 private:
  void stop_locked();

  mutable std::mutex m_mutex;
  std::shared_ptr<const SyncServerServices> m_services;
  std::shared_ptr<Listener> m_running;
  bool m_closed = false;
  // Stopped listeners whose cancelled request work still ran when their
  // stop stopped waiting.
  std::vector<std::shared_ptr<Listener>> m_winding_down;
  // Keeps the sealed identity close behind the replay guard's record
  // (made with the first listener).
  std::unique_ptr<ReplaySealer> m_sealer;
};

}  // namespace tavik::sync

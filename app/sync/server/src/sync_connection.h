#pragma once
// One accepted connection of the sync server and the watchdog that bounds
// its reads and writes. Private to the server; Asio is fine here.
//
// Thread contract: the listener's network thread only.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "peer_address.h"

namespace tavik::sync {

// Where a connection stands, as the choice of who makes way for a
// newcomer reads it.
enum class Standing : std::uint8_t {
  // In its TLS handshake.
  Handshaking,
  // Past the handshake, no paired phone has authenticated on it, and the
  // server is doing nothing for it: waiting for a request, or for the rest
  // of a pairing body beyond the pairing bodies' budget.
  Waiting,
  // A request is being read, worked on or answered.
  Busy,
  // Waiting for its next request after a paired phone authenticated on it.
  Proven,
  // Its request was answered with a refusal and it is being closed: what
  // it still sends is read away for a moment, so that it does not lose the
  // answer, but nothing more is served on it.
  Closing,
  // Accepted, and waiting for a place for its handshake: nothing of it is
  // read yet.
  Queued,
};

struct SyncConnection {
  using Clock = std::chrono::steady_clock;

  SyncConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, PeerAddress peer)
      : stream(std::move(socket), tls), peer(peer), watchdog(stream.get_executor()) {}

  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
  PeerAddress peer;
  Standing standing = Standing::Handshaking;
  // When it took its standing, and when it was accepted.
  Clock::time_point since = Clock::now();
  Clock::time_point opened = since;
  // Its slot went back: it made way for a newcomer, or its serving ended.
  bool released = false;
  // Told when it starts its handshake after waiting for a place, or makes
  // way while it waits.
  std::function<void()> wake;
  bool made_way = false;
  // A paired phone authenticated on it: it no longer counts against its
  // address's share.
  bool proven = false;
  // The device whose pinned certificate this connection presented last.
  std::string device;
  boost::asio::steady_timer watchdog;
  std::shared_ptr<bool> timed_out = std::make_shared<bool>(false);
  // Answered before its request's body was read whole.
  bool answered_early = false;
  // Some request of it was answered with a status below 400.
  bool answered_ok = false;

  void close() {
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
  }
};

// Cancels the connection's I/O when the deadline passes; the operation
// then ends with operation_aborted and *timed_out says why.
void arm_watchdog(const std::shared_ptr<SyncConnection>& connection, std::chrono::milliseconds deadline);
void disarm_watchdog(const std::shared_ptr<SyncConnection>& connection);

// How a body's arrival goes, as its watchdog reads it: when bytes came
// last, and whether the server itself is busy with what came (then the
// phone is not idle, however long that takes).
struct BodyProgress {
  std::chrono::steady_clock::time_point last_bytes;
  bool server_busy = false;
  // Told how many bytes each read brought, when someone watches the pace.
  std::function<void(std::size_t bytes)> counted;
};

// The watchdog of a body read: it fires when no bytes came for `idle` (or
// at `last_moment`) and cancels the read; while bytes keep coming it only
// moves its own expiry. One timer for the whole body, since re-arming it
// for every TLS record read cost two timer system calls per 16 KiB.
void watch_body(const std::shared_ptr<SyncConnection>& connection, const std::shared_ptr<BodyProgress>& progress,
                std::chrono::milliseconds idle, std::chrono::steady_clock::time_point last_moment);

}  // namespace tavik::sync

/*
 * Judges from a connection's TLS state and its socket's unread bytes whether the client's first
 * handshake message is here, and runs the one timer that cuts off stalled I/O. Both watchdogs
 * share that timer, so setting a new expiry cancels the wait before it, whose handler then returns
 * on its error. On expiry timed_out is set before the socket's operations are cancelled, so the
 * resumed reader can tell a timeout from other errors.
 */
#include "sync_connection.h"

#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace tavik::sync {

using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint8_t TLS_HANDSHAKE_RECORD = 0x16;
constexpr std::size_t TLS_RECORD_HEADER = 5;

}  // namespace

bool first_flight_read(SyncConnection& connection) {
  const OSSL_HANDSHAKE_STATE state = SSL_get_state(connection.stream.native_handle());
  return state != TLS_ST_BEFORE && state != TLS_ST_SR_CLNT_HELLO;
}

bool first_flight_arrived(SyncConnection& connection) {
  const int fd = connection.stream.lowest_layer().native_handle();
  std::array<std::uint8_t, TLS_RECORD_HEADER> header{};
  // Peeking leaves the bytes in the socket for the TLS stream; fewer than five count as not
  // arrived.
  if (::recv(fd, header.data(), header.size(), MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(header.size()))
    return false;
  if (header[0] != TLS_HANDSHAKE_RECORD) return false;
  // The length is big-endian: bytes 0x02 0x00 give 512, so 517 bytes must be waiting.
  const std::size_t length = static_cast<std::size_t>(header[3]) << 8 | header[4];
  int waiting = 0;
  return ::ioctl(fd, FIONREAD, &waiting) == 0 && static_cast<std::size_t>(waiting) >= TLS_RECORD_HEADER + length;
}

void arm_watchdog(const std::shared_ptr<SyncConnection>& connection, std::chrono::milliseconds deadline) {
  *connection->timed_out = false;
  connection->watchdog.expires_after(deadline);
  connection->watchdog.async_wait([connection](const error_code& error) {
    if (error) return;
    *connection->timed_out = true;
    error_code ignored;
    connection->stream.lowest_layer().cancel(ignored);
  });
}

void disarm_watchdog(const std::shared_ptr<SyncConnection>& connection) { connection->watchdog.cancel(); }

void watch_body(const std::shared_ptr<SyncConnection>& connection, const std::shared_ptr<BodyProgress>& progress,
                std::chrono::milliseconds idle, Clock::time_point last_moment) {
  const Clock::time_point idle_from = progress->server_busy ? Clock::now() : progress->last_bytes;
  connection->watchdog.expires_at(std::min(idle_from + idle, last_moment));
  connection->watchdog.async_wait([connection, progress, idle, last_moment](const error_code& error) {
    if (error) return;
    const auto now = Clock::now();
    // Arriving bytes move only last_bytes, not the timer: with 10 s idle and bytes at 7 s, it
    // fires at 10 s and is set for 17 s.
    if (now < last_moment && (progress->server_busy || now < progress->last_bytes + idle)) {
      watch_body(connection, progress, idle, last_moment);
      return;
    }
    *connection->timed_out = true;
    error_code ignored;
    connection->stream.lowest_layer().cancel(ignored);
  });
}

}  // namespace tavik::sync

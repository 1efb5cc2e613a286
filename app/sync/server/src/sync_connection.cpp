#include "sync_connection.h"

#include <algorithm>

namespace tavik::sync {

using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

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

#include "mcp_connections.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace tavik::mcp {

bool McpConnections::make_room(std::uint32_t peer, SteadyTime now) {
  const auto held = m_per_peer.find(peer);
  if (held != m_per_peer.end() && held->second >= m_most_per_peer && !close_one(peer, now)) return false;
  if (m_open.size() < m_most) return true;
  return close_one(std::nullopt, now);
}

void McpConnections::add(std::shared_ptr<McpConnection> connection) {
  ++m_per_peer[connection->peer];
  m_open.push_back(std::move(connection));
}

void McpConnections::remove(const std::shared_ptr<McpConnection>& connection) {
  const auto found = std::ranges::find(m_open, connection);
  if (found == m_open.end()) return;
  m_open.erase(found);
  if (const auto held = m_per_peer.find(connection->peer); held != m_per_peer.end() && --held->second == 0) {
    m_per_peer.erase(held);
  }
}

bool McpConnections::close_longest_waiting_unproven(SteadyTime now) {
  auto oldest = next_to_go(Kind::Unproven, std::nullopt, now);
  if (!oldest) return false;
  close(oldest);
  return true;
}

void McpConnections::close_idle() {
  std::vector<std::shared_ptr<McpConnection>> idle;
  std::ranges::copy_if(m_open, std::back_inserter(idle), [](const auto& connection) { return connection->idle; });
  for (const auto& connection : idle) close(connection);
}

std::size_t McpConnections::most_from_one_peer() const {
  std::size_t most = 0;
  for (const auto& [peer, count] : m_per_peer) most = std::max(most, count);
  return most;
}

bool McpConnections::close_one(std::optional<std::uint32_t> peer, SteadyTime now) {
  auto chosen = next_to_go(Kind::Unproven, peer, now);
  if (!chosen) chosen = next_to_go(Kind::IdleProven, peer, now);
  if (!chosen) return false;
  close(chosen);
  return true;
}

// The oldest of the kind is looked at first; one that may not go is passed
// over for this search and the next oldest looked at. The socket is asked
// about only for connections that have not been seen receiving yet.
std::shared_ptr<McpConnection> McpConnections::next_to_go(Kind kind, std::optional<std::uint32_t> peer,
                                                          SteadyTime now) {
  const std::uint64_t search = ++m_searches;
  for (;;) {
    std::shared_ptr<McpConnection> oldest;
    for (const auto& connection : m_open) {
      if (connection->passed_over_in == search || (peer && connection->peer != *peer)) continue;
      const bool of_kind = kind == Kind::Unproven ? !connection->proven : connection->proven && connection->idle;
      if (!of_kind) continue;
      if (!oldest || connection->waiting_since < oldest->waiting_since) oldest = connection;
    }
    if (!oldest || may_go(*oldest, now)) return oldest;
    oldest->passed_over_in = search;
  }
}

bool McpConnections::may_go(McpConnection& connection, SteadyTime now) {
  // Not idle: a refusal being answered and drained may go; a request with
  // the token in progress may not (it is never of a kind looked at).
  if (!connection.idle) return !connection.proven;
  if (!connection.arriving_since) {
    int waiting = 0;
    const bool arriving =
        connection.buffer.size() > 0 ||
        (::ioctl(connection.stream.socket().native_handle(), FIONREAD, &waiting) == 0 && waiting > 0);
    if (!arriving) return true;
    connection.arriving_since = now;
  }
  return now - *connection.arriving_since >= HEAD_GRACE;
}

// Closing ends what the connection's serving waits for; that serving then
// finds it forgotten already.
void McpConnections::close(const std::shared_ptr<McpConnection>& connection) {
  connection->stream.close();
  remove(connection);
}

}  // namespace tavik::mcp

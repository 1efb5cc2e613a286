#include "mcp_connections.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace tavik::mcp {

Room McpConnections::make_room(std::uint32_t peer, SteadyTime now) {
  const bool full = m_open.size() >= m_most;
  // The share is held by strangers only: there is one of them to go.
  if (const auto held = m_per_peer.find(peer); held != m_per_peer.end() && held->second >= m_most_per_peer) {
    close(next_unproven(peer, now, true));
  }
  if (m_unproven >= m_most_unproven) {
    // There is one: the share is at least one slot.
    close(next_unproven(std::nullopt, now, true));
    return Room::StrangerMadeWay;
  }
  if (m_open.size() < m_most) return full ? Room::MadeWayWhenFull : Room::Made;
  return close_one(std::nullopt, now) ? Room::MadeWayWhenFull : Room::None;
}

void McpConnections::add(std::shared_ptr<McpConnection> connection) {
  if (!connection->proven) {
    ++m_unproven;
    m_most_from_one_peer = std::max(m_most_from_one_peer, ++m_per_peer[connection->peer]);
  }
  connection->listed = true;
  connection->place = m_open.insert(m_open.end(), connection);
}

void McpConnections::prove(McpConnection& connection) {
  if (connection.proven) return;
  connection.proven = true;
  if (connection.listed) forget_stranger(connection);
}

void McpConnections::remove(const std::shared_ptr<McpConnection>& connection) {
  if (!connection->listed) return;
  connection->listed = false;
  m_open.erase(connection->place);
  if (!connection->proven) forget_stranger(*connection);
}

void McpConnections::forget_stranger(const McpConnection& connection) {
  --m_unproven;
  if (const auto held = m_per_peer.find(connection.peer); held != m_per_peer.end() && --held->second == 0) {
    m_per_peer.erase(held);
  }
}

bool McpConnections::close_longest_waiting_unproven(SteadyTime now) {
  auto oldest = next_unproven(std::nullopt, now, false);
  if (!oldest) return false;
  close(oldest);
  return true;
}

void McpConnections::close_idle() {
  std::vector<std::shared_ptr<McpConnection>> idle;
  std::ranges::copy_if(m_open, std::back_inserter(idle), [](const auto& connection) { return connection->idle; });
  for (const auto& connection : idle) close(connection);
}

std::optional<SteadyTime> McpConnections::first_unserved_since() const {
  for (const auto& connection : m_open) {
    if (!connection->serving) return connection->waiting_since;
  }
  return std::nullopt;
}

std::size_t McpConnections::close_unserved_before(SteadyTime since) {
  std::vector<std::shared_ptr<McpConnection>> late;
  for (const auto& connection : m_open) {
    if (!connection->serving && connection->waiting_since < since) late.push_back(connection);
  }
  for (const auto& connection : late) close(connection);
  return late.size();
}

bool McpConnections::close_one(std::optional<std::uint32_t> peer, SteadyTime now) {
  auto chosen = next_unproven(peer, now, true);
  if (!chosen) chosen = next_idle_proven(peer, now);
  if (!chosen) return false;
  close(chosen);
  return true;
}

// The list is in the order of acceptance, which for connections without
// the token is the order they have waited in: the first that is not in
// its grace goes, and the socket is asked about only until one is found.
// For a newcomer, a connection accepted within the grace is in it too
// (its head may not have come in yet), and when every one is in its grace
// the one that waited longest goes: a flood whose every connection sends a
// byte cannot make the newest, the assistant's, go first.
std::shared_ptr<McpConnection> McpConnections::next_unproven(std::optional<std::uint32_t> peer, SteadyTime now,
                                                             bool for_newcomer) {
  if (m_unproven == 0) return nullptr;
  std::shared_ptr<McpConnection> oldest;
  for (const auto& connection : m_open) {
    if (connection->proven || (peer && connection->peer != *peer)) continue;
    if (!oldest) oldest = connection;
    if (for_newcomer && connection->idle && now - connection->waiting_since < HEAD_GRACE) {
      // Those after it were accepted later: all in their grace.
      break;
    }
    if (!head_in_grace(*connection, now)) return connection;
  }
  return for_newcomer ? oldest : nullptr;
}

// The one idle longest is looked at first; one whose head is arriving is
// passed over for this search and the next looked at.
std::shared_ptr<McpConnection> McpConnections::next_idle_proven(std::optional<std::uint32_t> peer, SteadyTime now) {
  const std::uint64_t search = ++m_searches;
  for (;;) {
    std::shared_ptr<McpConnection> oldest;
    for (const auto& connection : m_open) {
      if (connection->passed_over_in == search || (peer && connection->peer != *peer)) continue;
      if (!connection->proven || !connection->idle) continue;
      if (!oldest || connection->waiting_since < oldest->waiting_since) oldest = connection;
    }
    if (!oldest || !head_in_grace(*oldest, now)) return oldest;
    oldest->passed_over_in = search;
  }
}

bool McpConnections::head_in_grace(McpConnection& connection, SteadyTime now) {
  // A refusal being answered and drained has nothing left to arrive.
  if (!connection.idle) return false;
  if (!connection.arriving_since) {
    int waiting = 0;
    const bool arriving =
        connection.buffer.size() > 0 ||
        (::ioctl(connection.stream.socket().native_handle(), FIONREAD, &waiting) == 0 && waiting > 0);
    if (!arriving) return false;
    connection.arriving_since = now;
  }
  return now - *connection.arriving_since < HEAD_GRACE;
}

// Closing ends what the connection's serving waits for; that serving then
// finds it forgotten already.
void McpConnections::close(const std::shared_ptr<McpConnection>& connection) {
  connection->stream.close();
  remove(connection);
}

}  // namespace tavik::mcp

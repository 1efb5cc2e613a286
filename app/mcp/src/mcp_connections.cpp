#include "mcp_connections.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace tavik::mcp {

bool McpConnections::make_room(std::uint32_t peer) {
  const auto held = m_per_peer.find(peer);
  if (held != m_per_peer.end() && held->second >= m_most_per_peer) {
    auto own = longest_waiting_unproven(peer);
    if (!own) return false;
    close(own);
  }
  if (m_open.size() < m_most) return true;
  auto any = longest_waiting_unproven(std::nullopt);
  if (!any) return false;
  close(any);
  return true;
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

bool McpConnections::close_longest_waiting_unproven() {
  auto oldest = longest_waiting_unproven(std::nullopt);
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

std::shared_ptr<McpConnection> McpConnections::longest_waiting_unproven(std::optional<std::uint32_t> peer) const {
  std::shared_ptr<McpConnection> oldest;
  for (const auto& connection : m_open) {
    if (connection->proven || (peer && connection->peer != *peer)) continue;
    if (!oldest || connection->waiting_since < oldest->waiting_since) oldest = connection;
  }
  return oldest;
}

// Closing ends what the connection's serving waits for; that serving then
// finds it forgotten already.
void McpConnections::close(const std::shared_ptr<McpConnection>& connection) {
  connection->stream.close();
  remove(connection);
}

}  // namespace tavik::mcp

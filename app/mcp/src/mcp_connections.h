#pragma once
// The MCP server's open connections, counted overall and by the client's
// address, and which of them makes way when a newcomer finds the server
// full or the process runs out of descriptors: always one on which no
// request has shown the token, the one that has waited longest. A
// connection whose request carried the token is never closed for another.
// Private to the server.
//
// Thread contract: the server's own thread.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tavik::mcp {

struct McpConnection {
  McpConnection(boost::asio::ip::tcp::socket socket, std::uint32_t peer) : stream(std::move(socket)), peer(peer) {}
  boost::beast::tcp_stream stream;
  std::uint32_t peer;   // the client's IPv4 address
  bool idle = true;     // waiting for a request to begin
  bool proven = false;  // a request on it carried the token
  // Since it was accepted, or since its last answer.
  std::chrono::steady_clock::time_point waiting_since = std::chrono::steady_clock::now();
};

class McpConnections {
 public:
  McpConnections(std::size_t most, std::size_t most_per_peer) : m_most(most), m_most_per_peer(most_per_peer) {}

  // Makes room for a newcomer from `peer`, closing a connection without
  // the token when the server or the peer's share is full (one of the
  // peer's own in the second case); false when none can make way.
  bool make_room(std::uint32_t peer);
  void add(std::shared_ptr<McpConnection> connection);
  // Forgets a connection whose serving ended; nothing when already closed
  // here.
  void remove(const std::shared_ptr<McpConnection>& connection);
  // Closes the longest-waiting connection without the token; false when
  // there is none.
  bool close_longest_waiting_unproven();
  // Closes the connections waiting for a request to begin.
  void close_idle();

  std::size_t size() const { return m_open.size(); }
  // The most connections one address holds now.
  std::size_t most_from_one_peer() const;

 private:
  std::shared_ptr<McpConnection> longest_waiting_unproven(std::optional<std::uint32_t> peer) const;
  void close(const std::shared_ptr<McpConnection>& connection);

  std::size_t m_most;
  std::size_t m_most_per_peer;
  std::list<std::shared_ptr<McpConnection>> m_open;
  std::unordered_map<std::uint32_t, std::size_t> m_per_peer;
};

}  // namespace tavik::mcp

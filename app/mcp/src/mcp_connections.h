#pragma once
// The MCP server's open connections, counted overall and by the client's
// address, and which of them makes way when a newcomer finds the server
// full or the process runs out of descriptors.
//
// What goes, in order: a connection on which no request has shown the
// token, the one that has waited longest; then (for a newcomer only) an
// idle connection whose requests carried the token, the one idle longest,
// so that an assistant that leaks keep-alive connections cannot lock the
// others out. A request in progress is never closed for another, and
// neither is a connection whose next request has begun to arrive within
// the last HEAD_GRACE: under a churn of connections that send nothing, an
// assistant whose head has come in but is not read yet is not closed in
// their place. A head that takes longer may go again, so a client that
// dribbles heads cannot hold the slots.
// Private to the server.
//
// Thread contract: the server's own thread.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tavik::mcp {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long a request head that has begun to arrive keeps its connection
// from being closed for a newcomer: a client's head comes in one piece on
// loopback, and this leaves the server's thread time to read it when it is
// busy.
inline constexpr auto HEAD_GRACE = std::chrono::seconds(1);

struct McpConnection {
  McpConnection(boost::asio::ip::tcp::socket socket, std::uint32_t peer, SteadyTime now)
      : stream(std::move(socket)), peer(peer), waiting_since(now) {}
  boost::beast::tcp_stream stream;
  // What has been read of the next request and not yet parsed.
  boost::beast::flat_buffer buffer;
  std::uint32_t peer;   // the client's IPv4 address
  bool idle = true;     // waiting for a request to begin
  bool proven = false;  // a request on it carried the token
  // Since it was accepted, or since its last answer.
  SteadyTime waiting_since;
  // When the next request was first seen arriving (bytes waiting or read);
  // none while nothing has come.
  std::optional<SteadyTime> arriving_since;
  // Passed over in this search for one to close (see McpConnections).
  std::uint64_t passed_over_in = 0;
};

class McpConnections {
 public:
  McpConnections(std::size_t most, std::size_t most_per_peer) : m_most(most), m_most_per_peer(most_per_peer) {}

  // Makes room at `now` for a newcomer from `peer`, closing one connection
  // when the server or the peer's share is full (one of the peer's own in
  // the second case); false when none can make way.
  bool make_room(std::uint32_t peer, SteadyTime now);
  void add(std::shared_ptr<McpConnection> connection);
  // Forgets a connection whose serving ended; nothing when already closed
  // here.
  void remove(const std::shared_ptr<McpConnection>& connection);
  // Closes the longest-waiting connection without the token that may go at
  // `now`; false when there is none.
  bool close_longest_waiting_unproven(SteadyTime now);
  // Closes the connections waiting for a request to begin.
  void close_idle();

  std::size_t size() const { return m_open.size(); }
  // The most connections one address holds now.
  std::size_t most_from_one_peer() const;

 private:
  enum class Kind { Unproven, IdleProven };
  // The connection of that kind (and that peer, when given) that has
  // waited longest among those that may go at `now`.
  std::shared_ptr<McpConnection> next_to_go(Kind kind, std::optional<std::uint32_t> peer, SteadyTime now);
  bool may_go(McpConnection& connection, SteadyTime now);
  bool close_one(std::optional<std::uint32_t> peer, SteadyTime now);
  void close(const std::shared_ptr<McpConnection>& connection);

  std::size_t m_most;
  std::size_t m_most_per_peer;
  std::list<std::shared_ptr<McpConnection>> m_open;
  std::unordered_map<std::uint32_t, std::size_t> m_per_peer;
  std::uint64_t m_searches = 0;
};

}  // namespace tavik::mcp

#pragma once
// The MCP server's open connections, counted overall, by whether they
// have shown the token and (those without it) by the client's address,
// and which of them makes way when a newcomer finds the server full or the
// process runs out of descriptors.
//
// A connection is judged by its token, not by what it has sent: one on
// which no request has shown the token (its head unread, a stranger's, or
// a refusal being drained) always makes way before one that has. A head
// shows the token as soon as its Authorization line is in, whole or not:
// an assistant whose head comes in pieces is no stranger once that line
// has come, which matters under a flood whose every connection has sent a
// byte, where the grace below leaves the oldest to go. What
// goes, in order: a connection without the token, the one that has waited
// longest, passing over for now those in their grace: accepted within the
// last HEAD_GRACE, or whose head began to arrive within it (an assistant
// whose head is coming in is not closed in place of strangers that have
// held their connections for longer); then, when every one is in its
// grace, the one of them that waited longest (a churn of connections that
// send nothing, or a byte each, goes oldest first, so the newest, an
// assistant's, is the last of them to go); then (for a newcomer only) an
// idle connection whose requests carried the token, the one idle longest,
// so that an assistant that leaks keep-alive connections cannot lock the
// others out. A request
// with the token in progress is never closed for another, nor is an idle
// one with the token whose next head began to arrive within the grace. And
// connections without the token hold at most `most - kept_for_token`
// slots, and those from one address at most `most_per_peer`: the rest only
// a connection that has shown the token may keep, so a flood of strangers
// (silent, or sending a byte each) leaves them to the assistant, whose own
// connections count in no address's share.
// Private to the server.
//
// Thread contract: the server's own thread.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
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

#include "tavik/mcp/request_guard.h"

namespace tavik::mcp {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long a request head that has begun to arrive puts its connection
// behind the other connections without the token when one must make way:
// a client's head comes in one piece on loopback, and this leaves the
// server's thread time to read it when it is busy.
inline constexpr auto HEAD_GRACE = std::chrono::seconds(1);

struct McpConnection {
  McpConnection(boost::asio::ip::tcp::socket socket, std::uint32_t peer, SteadyTime now)
      : stream(std::move(socket)), peer(peer), waiting_since(now) {}
  boost::beast::tcp_stream stream;
  // What has been read of the next request and not yet parsed.
  boost::beast::flat_buffer buffer;
  // Whether the first head shows the token before it is whole.
  HeadTokenWatch token_watch;
  std::uint32_t peer;   // the client's IPv4 address
  bool idle = true;     // waiting for a request to begin
  bool serving = false; // its first bytes came and its requests are served
  bool proven = false;  // a request on it carried the token (McpConnections::prove)
  // Since it was accepted, or since its last answer.
  SteadyTime waiting_since;
  // When the next request was first seen arriving (bytes waiting or read);
  // none while nothing has come.
  std::optional<SteadyTime> arriving_since;
  // Passed over in this search for one to close (see McpConnections).
  std::uint64_t passed_over_in = 0;
  // Its place in McpConnections' list, while it is listed there.
  bool listed = false;
  std::list<std::shared_ptr<McpConnection>>::iterator place;
};

// What making room for a newcomer came to.
enum class Room : std::uint8_t {
  // There was room, or one of the newcomer's own address made way for it
  // with room left.
  Made,
  // The connections without the token held their slots: one made way.
  StrangerMadeWay,
  // Every slot was taken: one made way.
  MadeWayWhenFull,
  // Every slot was taken and none could make way.
  None,
};

class McpConnections {
 public:
  McpConnections(std::size_t most, std::size_t most_per_peer, std::size_t kept_for_token)
      : m_most(most), m_most_per_peer(most_per_peer), m_most_unproven(most - std::min(most - 1, kept_for_token)) {}

  // Makes room at `now` for a newcomer from `peer` (one without the token
  // yet), closing one connection when the peer's share, the share of the
  // connections without the token or the server is full (one of the
  // peer's own without the token in the first case: the share counts only
  // those, so an assistant's connections from the same address never make
  // way for a stranger's).
  Room make_room(std::uint32_t peer, SteadyTime now);
  void add(std::shared_ptr<McpConnection> connection);
  // A request on the connection showed the token.
  void prove(McpConnection& connection);
  // Forgets a connection whose serving ended; nothing when already closed
  // here.
  void remove(const std::shared_ptr<McpConnection>& connection);
  // Closes the longest-waiting connection without the token whose head is
  // not arriving within the grace at `now`; false when there is none.
  bool close_longest_waiting_unproven(SteadyTime now);
  // Closes the connections waiting for a request to begin.
  void close_idle();
  // When the connection waiting longest for its first bytes began to wait;
  // none when every one is served.
  std::optional<SteadyTime> first_unserved_since() const;
  // Closes the connections that began to wait for their first bytes before
  // `since` (and still wait); how many.
  std::size_t close_unserved_before(SteadyTime since);

  std::size_t size() const { return m_open.size(); }
  std::size_t unproven() const { return m_unproven; }
  // The most connections without the token one address has held at once.
  std::size_t most_from_one_peer() const { return m_most_from_one_peer; }

 private:
  // The connection without the token (of that peer, when given) that has
  // waited longest, preferring one not in its grace at `now`: its head not
  // arriving within the grace and, `for_newcomer`, accepted before it;
  // otherwise, for a newcomer only, the one that waited longest.
  std::shared_ptr<McpConnection> next_unproven(std::optional<std::uint32_t> peer, SteadyTime now, bool for_newcomer);
  // The idle connection with the token (of that peer, when given) that
  // has been idle longest among those whose head is not arriving within
  // the grace.
  std::shared_ptr<McpConnection> next_idle_proven(std::optional<std::uint32_t> peer, SteadyTime now);
  // Whether the connection's next head began to arrive within the grace.
  bool head_in_grace(McpConnection& connection, SteadyTime now);
  bool close_one(std::optional<std::uint32_t> peer, SteadyTime now);
  void close(const std::shared_ptr<McpConnection>& connection);
  // A listed connection without the token has shown it, or gone.
  void forget_stranger(const McpConnection& connection);

  std::size_t m_most;
  std::size_t m_most_per_peer;
  std::size_t m_most_unproven;
  // In the order they were accepted: for those without the token, who
  // never had an answer to wait after, the order they have waited in.
  std::list<std::shared_ptr<McpConnection>> m_open;
  std::size_t m_unproven = 0;
  // The connections without the token, by address.
  std::unordered_map<std::uint32_t, std::size_t> m_per_peer;
  std::size_t m_most_from_one_peer = 0;
  std::uint64_t m_searches = 0;
};

}  // namespace tavik::mcp

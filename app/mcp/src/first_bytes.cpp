// The MCP server's connections before their first request head is whole
// (see mcp_server_impl.h): a wait on the socket and a read of what has
// come, no coroutine, parser or timer of their own, so that a churn of
// connections that send nothing, or a byte, is taken and closed for little
// more than the accept and the close cost.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string_view>

#include "mcp_server_impl.h"
#include "tavik/foundation/request_head_rules.h"

namespace tavik::mcp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Whether the bytes hold the end of a request head (the parser judges
// the rest), or as many bytes as a head may hold.
bool head_whole_or_full(const boost::beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  const std::string_view text(static_cast<const char*>(data.data()), data.size());
  return text.size() >= foundation::REQUEST_HEAD_LIMIT_BYTES || text.find("\r\n\r\n") != std::string_view::npos ||
         text.find("\n\n") != std::string_view::npos;
}

}  // namespace

// A connection is served once its request head is whole; until then it
// costs a wait on its socket, a read of what came and its place among the
// connections. Its request's deadline runs from its acceptance all the
// same (one timer for all of them, below).
void McpServer::Impl::wait_for_first_bytes(std::shared_ptr<McpConnection> connection) {
  auto& socket = connection->stream.socket();
  socket.async_wait(tcp::socket::wait_read,
                    [this, connection = std::move(connection)](const boost::system::error_code& error) mutable {
                      // Closed to make way, at its deadline or at stop.
                      if (error == asio::error::operation_aborted || !connection->listed) return;
                      if (error || stopping) {
                        connections.remove(connection);
                        connection->stream.close();
                        note_counts();
                        return;
                      }
                      take_first_bytes(std::move(connection));
                    });
  arm_first_bytes_deadline();
}

// Reads what has come without waiting: a head not yet whole waits again;
// a whole one, or an end or a failure after some bytes, is served (the
// serving answers or ends it as it would have); an end before any byte
// closes the connection.
void McpServer::Impl::take_first_bytes(std::shared_ptr<McpConnection> connection) {
  auto& socket = connection->stream.socket();
  auto& buffer = connection->buffer;
  boost::system::error_code error;
  socket.non_blocking(true, error);
  while (!error && !head_whole_or_full(buffer)) {
    const std::size_t room = foundation::REQUEST_HEAD_LIMIT_BYTES - buffer.size();
    const std::size_t got = socket.read_some(buffer.prepare(std::min<std::size_t>(room, 4096)), error);
    buffer.commit(got);
  }
  const bool whole = head_whole_or_full(buffer);
  if (!whole && error == asio::error::would_block) {
    // A head that comes in pieces is judged by its token as soon as the
    // token is in: from then on it no longer makes way for strangers,
    // however long the rest of it takes.
    const auto data = buffer.data();
    if (!connection->proven &&
        connection->token_watch.shows_token(std::string_view(static_cast<const char*>(data.data()), data.size()),
                                            options.token)) {
      connections.prove(*connection);
      ++proven_before_head_whole;
    }
    wait_for_first_bytes(std::move(connection));
    return;
  }
  if (!whole && buffer.size() == 0) {
    connections.remove(connection);
    connection->stream.close();
    note_counts();
    return;
  }
  connection->serving = true;
  ++served;
  asio::co_spawn(io, serve(std::move(connection)), asio::detached);
}

void McpServer::Impl::arm_first_bytes_deadline() {
  if (first_bytes_deadline_armed || stopping) return;
  const auto first = connections.first_unserved_since();
  if (!first) return;
  first_bytes_deadline_armed = true;
  first_bytes_deadline.expires_at(*first + options.request_deadline);
  first_bytes_deadline.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    first_bytes_deadline_armed = false;
    if (connections.close_unserved_before(std::chrono::steady_clock::now() - options.request_deadline +
                                          std::chrono::milliseconds(1)) > 0) {
      note_counts();
    }
    arm_first_bytes_deadline();
  });
}

}  // namespace tavik::mcp

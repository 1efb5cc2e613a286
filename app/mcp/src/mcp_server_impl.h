#pragma once
// The running MCP server's state and its coroutines, shared by the accept
// side (mcp_server.cpp) and the request side (mcp_requests.cpp). Private to
// the server.
//
// Thread contract: everything here runs on the server's own thread, apart
// from the atomics the accessors read and the tool pool's jobs.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "mcp_connections.h"
#include "room_log.h"
#include "tavik/mcp/mcp_server.h"
#include "tool_pool.h"

namespace tavik::mcp {

// The outcome of the JSON-RPC work, handed from the pool to the server's
// thread.
struct WorkOutcome {
  std::optional<std::string> reply;
  std::optional<std::string> failure;  // the work failed: its description
};

struct Answer {
  unsigned status = 200;
  std::string_view content_type;  // none when empty
  std::string body;
};

struct McpServer::Impl {
  explicit Impl(McpServerOptions given) : options(std::move(given)) {}

  McpServerOptions options;
  // One thread runs it and uses its sockets and timers (others only post
  // to it): the reactor need not lock around each socket's operations.
  boost::asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  boost::asio::ip::tcp::acceptor acceptor{io};
  McpConnections connections{MAX_MCP_CONNECTIONS, MAX_MCP_CONNECTIONS_PER_ADDRESS, MCP_CONNECTIONS_KEPT_FOR_TOKEN};
  // Newcomers being told the server is busy; closed at stop.
  std::list<std::shared_ptr<boost::beast::tcp_stream>> told_busy_streams;
  bool stopping = false;
  std::atomic<bool> ended{false};
  // What the connections came to, for tests.
  std::atomic<std::size_t> open_count{0};
  std::atomic<std::size_t> most_open{0};
  std::atomic<std::size_t> most_from_one_address{0};
  std::atomic<std::size_t> most_without_token{0};
  std::atomic<std::size_t> answered_busy{0};
  std::atomic<std::size_t> closed_at_accept{0};
  std::atomic<std::size_t> served{0};
  std::atomic<std::size_t> proven_before_head_whole{0};
  // The states newcomers found, each one line when it begins and a count
  // a period; closed at stop.
  RoomLog room_log{io, options.log_summary};
  // The deadline of the connections waiting for their first bytes: one
  // timer, at the deadline of the one waiting longest.
  boost::asio::steady_timer first_bytes_deadline{io};
  bool first_bytes_deadline_armed = false;
  // Declared after the io_context: destroyed (its jobs finished) first.
  std::unique_ptr<ToolPool> pool;
  std::jthread thread;

  // mcp_server.cpp: the listener, room for newcomers, stopping.
  void begin_stop();
  void note_counts();
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> pause_accepting(int code, std::chrono::milliseconds& pause);
  bool admit(int fd, std::uint32_t peer);
  // first_bytes.cpp: a connection before its first request head is whole.
  void wait_for_first_bytes(std::shared_ptr<McpConnection> connection);
  void take_first_bytes(std::shared_ptr<McpConnection> connection);
  void arm_first_bytes_deadline();
  void refuse(int fd);
  boost::asio::awaitable<void> answer_busy(std::shared_ptr<boost::beast::tcp_stream> stream);

  // mcp_requests.cpp: one connection's requests and their answers.
  boost::asio::awaitable<void> serve(std::shared_ptr<McpConnection> connection);
  boost::asio::awaitable<void> serve_requests(McpConnection& connection);
  boost::asio::awaitable<WorkOutcome> run_work(std::string body);
  boost::asio::awaitable<void> write_answer(boost::beast::tcp_stream& stream, unsigned version, bool keep_alive,
                                            Answer answer);
  boost::asio::awaitable<void> drain(boost::beast::tcp_stream& stream, std::chrono::milliseconds within);
  boost::asio::awaitable<void> refuse_early(boost::beast::tcp_stream& stream, unsigned version, Answer answer);
};

}  // namespace tavik::mcp

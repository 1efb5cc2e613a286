#pragma once
// One running MCP server: an HTTP/1.1 server on a listener already bound to
// 127.0.0.1, with one route, "/mcp":
//   POST  the endpoint: a declared length over 2 MiB (413), Host/Origin
//         check (403), bearer token (401, on the head: the body is not
//         read), body up to 2 MiB (413, or 400 when it cannot be read),
//         then the JSON-RPC work on the tool pool: 200 with the reply, 202
//         for a notification, 500 when the work failed (WARN "mcp: handler
//         panic: ...").
//   other methods 405, other paths 404, both with empty bodies.
// A request (header and body) must arrive within the request deadline or
// the connection is closed, however steadily its bytes come; the JSON-RPC
// work runs on a pool of a few threads, the rest waiting their turn, so a
// flood of calls cannot start unbounded threads. Nor can a flood of
// connections take the process's descriptors: the server holds at most
// MAX_MCP_CONNECTIONS, and connections that have not shown the token at
// most all but MCP_CONNECTIONS_KEPT_FOR_TOKEN of them, of one client
// address at most MAX_MCP_CONNECTIONS_PER_ADDRESS. A connection is judged
// by its token, not by what it has sent (a head shows it once its
// Authorization line is in, before the head is whole): a newcomer
// takes the place of the connection without the token that has waited
// longest (one accepted, or whose head began to arrive, within the last
// second goes after the others without the token), or else of the idle
// one with the token that has been idle longest (an assistant that leaks
// connections cannot lock the others out); never of a request with the
// token in progress. A connection is served once its request head is
// whole; until then it costs a wait on its socket. When none can make way the newcomer is answered 503 with
// "Retry-After: 1" (a few at a time; beyond that it is closed). The
// server never takes one of the last MCP_DESCRIPTOR_RESERVE descriptors
// below the open-file limit; and when an accept fails for lack of
// descriptors it gives back one connection without the token and waits
// before the next try (10 ms, doubling up to 1 s, from 10 ms again once an
// accept succeeds). Its warnings about these states are one line when a
// state begins and a count a minute while it lasts.
//
//   auto listener = TRY(bind_loopback_with_retry(port, false));
//   auto server = TRY(McpServer::start(std::move(listener), {.port = port, .token = digest, .tools = host}));
//   server->stop();   // graceful: no new connections, requests in progress finish
//
// Thread contract: start(), stop() and the accessors from any thread; the
// server answers on its own thread ("tavik-mcp") and runs tools on its pool
// ("tavik-mcp-tool"). Destruction stops the server and waits for both.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "tavik/mcp/request_guard.h"
#include "tavik/mcp/tool_host.h"

namespace tavik::mcp {

inline constexpr std::size_t MAX_REQUEST_BODY_BYTES = 2 * 1024 * 1024;
// An assistant on this computer keeps one or a few connections and the
// tools run four at a time: 64 leave room for several assistants, and cost
// at most 64 descriptors of the usual limit of 1024.
inline constexpr std::size_t MAX_MCP_CONNECTIONS = 64;
// Any 127.x address reaches the loopback listener: the connections without
// the token from one of them may hold half the connections. An assistant's
// own connections count in no address's share.
inline constexpr std::size_t MAX_MCP_CONNECTIONS_PER_ADDRESS = 32;
// Of the connections, these only one that has shown the token may hold:
// connections without it take at most the others, so a flood of them
// leaves an assistant room for its own.
inline constexpr std::size_t MCP_CONNECTIONS_KEPT_FOR_TOKEN = 8;
// Left to the sync port's connections (16), the sealed session files, the
// models and the logs, with room to spare.
inline constexpr std::size_t MCP_DESCRIPTOR_RESERVE = 128;

// A listening TCP socket on 127.0.0.1, closed on exec and on destruction.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  explicit LoopbackListener(int fd) : m_fd(fd) {}
  LoopbackListener(LoopbackListener&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  ~LoopbackListener();
  int fd() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  std::uint16_t port() const;

 private:
  int m_fd = -1;
};

// Binds and listens on 127.0.0.1:port. With retry_in_use, an "address in
// use" is tried again every 20 ms for up to 2 seconds (the old listener of
// a restart letting the port go); any other error, or no retry, fails at
// once. Blocks the calling thread while it retries.
std::expected<LoopbackListener, std::error_code> bind_loopback_with_retry(std::uint16_t port, bool retry_in_use);

// The operating system's text of an error, as the log and the page show it:
// "Address already in use (os error 98)".
std::string os_error_text(const std::error_code& error);

struct McpServerOptions {
  std::uint16_t port = 0;  // the listener's, for the Host check and the log
  TokenDigest token{};     // the digest of the bearer token
  ToolHost tools;
  // A request's header and body must both arrive within this.
  std::chrono::milliseconds request_deadline = std::chrono::seconds(30);
  // Tool calls run at once; the others wait.
  std::size_t tool_threads = 4;
  // Told of each wait between accepts that failed for lack of descriptors,
  // before it begins, on the server's thread: for tests.
  std::function<void(std::chrono::milliseconds)> on_accept_pause = {};
  // The period of the count lines about newcomers the server could not
  // simply take (the server full, every connection busy, no descriptor).
  std::chrono::milliseconds log_summary = std::chrono::seconds(60);
};

// A server's connections, for tests: open now, the most open at once, the
// most without the token that one client address held at once, the most
// without the token open at once, the newcomers refused (answered 503, or
// closed at once: in the descriptor reserve, or too many being answered),
// the connections served (their first head whole, or their client gone
// after some bytes of it), and those whose head showed the token before it
// was whole.
struct McpConnectionCounts {
  std::size_t open = 0;
  std::size_t most_open = 0;
  std::size_t most_from_one_address = 0;
  std::size_t most_without_token = 0;
  std::size_t answered_busy = 0;
  std::size_t closed_at_accept = 0;
  std::size_t served = 0;
  std::size_t proven_before_head_whole = 0;
};

class McpServer {
 public:
  // Serves on the listener (switched to non-blocking here). The error text
  // "mcp: set_nonblocking: ..." when that fails; the listener is closed.
  static std::expected<std::unique_ptr<McpServer>, std::string> start(LoopbackListener listener,
                                                                      McpServerOptions options);
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Asks the server to stop and returns at once: the listener closes, idle
  // connections close, requests in progress are answered first.
  void stop();
  // True once the server's thread has finished (stopped, or failed).
  bool ended() const;
  // The pool's tool calls running now and waiting for a thread, for tests.
  std::size_t tools_running() const;
  std::size_t tools_waiting() const;
  McpConnectionCounts connection_counts() const;

  struct Impl;

 private:
  explicit McpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tavik::mcp

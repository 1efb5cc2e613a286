// What the MCP server's thread spends on each connection it closes or
// refuses under a flood from the flooding process (tavik_loopback_flood):
// 248 connections from eight loopback addresses that send nothing, each
// reopened as soon as it is closed. Three rounds, each TAVIK_BENCH_MCP_SECONDS
// long (default 5), in the same run:
//   anchor   a bare accept loop on a thread of its own that closes every
//            connection it takes: the least an accepted connection costs;
//   churn    the server with room for 64: each newcomer takes the place of
//            the connection without the token that waited longest;
//   refusal  64 connections serving a tool call that waits: no connection
//            can make way, and each newcomer is answered 503 (or closed at
//            once while 16 are being answered).
// The figures are the thread's processor time (from /proc, in clock ticks)
// per connection closed or refused, and that over the anchor's.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tavik/base/thread_name.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/mcp/testing/flood_process.h"
#include "tavik/mcp/testing/gated_tools.h"
#include "tavik/mcp/testing/raw_http.h"
#include "tavik/mcp/testing/server_thread.h"

namespace {

using namespace tavik;
using mcp::testing::FloodProcess;
using mcp::testing::ThreadCpuTime;

constexpr std::string_view TOKEN = "bench-token";
constexpr std::string_view WAIT_CALL = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait"}})";

int round_seconds() {
  if (const char* text = std::getenv("TAVIK_BENCH_MCP_SECONDS")) return std::max(1, std::atoi(text));
  return 5;
}

std::vector<std::string> flood_sources() {
  std::vector<std::string> sources;
  for (int address = 2; address <= 9; ++address) sources.push_back("127.0.0." + std::to_string(address) + "=31");
  return sources;
}

struct Round {
  double cpu_seconds = 0;
  std::size_t connections = 0;
  double us_per_connection() const { return connections == 0 ? 0 : cpu_seconds * 1e6 / static_cast<double>(connections); }
};

// Floods the port for a round while the thread's processor time is read;
// the connections are those the flood saw closed (or answered) and opened
// again.
Round flood_round(std::uint16_t port, pid_t thread) {
  const ThreadCpuTime cpu(thread);
  const long ticks_before = cpu.ticks();
  FloodProcess flood(TAVIK_LOOPBACK_FLOOD, port, flood_sources());
  if (flood.opened() != 248u) std::fputs("the flood did not open all its connections\n", stderr);
  std::this_thread::sleep_for(std::chrono::seconds(round_seconds()));
  const std::size_t closed = flood.stop().value_or(0);
  const long ticks = cpu.ticks() - ticks_before;
  return {.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)),
          .connections = closed};
}

// The anchor: accept and close, nothing else.
Round anchor_round() {
  auto listener = mcp::bind_loopback_with_retry(0, false);
  if (!listener) std::abort();
  const std::uint16_t port = listener->port();
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  std::jthread accepting = base::start_named_thread("bench-accept", [&](std::stop_token) {
    for (;;) {
      pollfd ready[2] = {{.fd = listener->fd(), .events = POLLIN, .revents = 0},
                         {.fd = stop, .events = POLLIN, .revents = 0}};
      if (::poll(ready, 2, -1) < 0 || ready[1].revents != 0) return;
      const int fd = ::accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ::close(fd);
    }
  });
  const auto thread = mcp::testing::thread_named("bench-accept");
  if (!thread) std::abort();
  const Round round = flood_round(port, *thread);
  const std::uint64_t one = 1;
  (void)::write(stop, &one, sizeof one);
  accepting.join();
  ::close(stop);
  return round;
}

std::unique_ptr<mcp::McpServer> start_server(mcp::testing::GatedTools& tools, std::uint16_t& port) {
  auto listener = mcp::bind_loopback_with_retry(0, false);
  if (!listener) std::abort();
  port = listener->port();
  auto server = mcp::McpServer::start(std::move(*listener),
                                      {.port = port, .token = mcp::token_digest(TOKEN), .tools = tools.host()});
  if (!server) std::abort();
  return std::move(*server);
}

Round churn_round() {
  mcp::testing::GatedTools tools;
  std::uint16_t port = 0;
  auto server = start_server(tools, port);
  const auto thread = mcp::testing::thread_named("tavik-mcp");
  if (!thread) std::abort();
  return flood_round(port, *thread);
}

Round refusal_round() {
  mcp::testing::GatedTools tools;
  tools.close_gate();
  std::uint16_t port = 0;
  auto server = start_server(tools, port);
  const auto thread = mcp::testing::thread_named("tavik-mcp");
  if (!thread) std::abort();
  const std::string auth = "Authorization: Bearer " + std::string(TOKEN) + "\r\n";
  std::vector<int> serving;
  for (const char* address : {"127.0.0.1", "127.0.0.10"}) {
    for (std::size_t i = 0; i < mcp::MAX_MCP_CONNECTIONS_PER_ADDRESS; ++i) {
      const int fd = mcp::testing::connect_loopback_from(port, address);
      if (fd < 0) std::abort();
      mcp::testing::send_all(fd, mcp::testing::post_kept_open(port, WAIT_CALL, auth));
      serving.push_back(fd);
    }
  }
  while (server->tools_running() + server->tools_waiting() < mcp::MAX_MCP_CONNECTIONS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Round round = flood_round(port, *thread);
  const auto counts = server->connection_counts();
  std::printf("refusal round: %zu answered 503, %zu closed at once\n", counts.answered_busy, counts.closed_at_accept);
  tools.open_gate();
  for (const int fd : serving) ::close(fd);
  return round;
}

}  // namespace

int main() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  const Round anchor = anchor_round();
  const Round churn = churn_round();
  const Round refusal = refusal_round();
  std::printf("%-8s %12s %14s %10s %10s\n", "round", "connections", "per second", "us each", "x anchor");
  for (const auto& [name, round] :
       {std::pair<const char*, const Round&>{"anchor", anchor}, {"churn", churn}, {"refusal", refusal}}) {
    std::printf("%-8s %12zu %14.0f %10.1f %10.2f\n", name, round.connections,
                static_cast<double>(round.connections) / round_seconds(), round.us_per_connection(),
                round.us_per_connection() / std::max(anchor.us_per_connection(), 1e-9));
  }
  return 0;
}

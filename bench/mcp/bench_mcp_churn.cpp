// What the MCP server spends on each connection it closes or refuses under
// a flood from the flooding process (tavik_loopback_flood): 248 connections
// from eight loopback addresses, each reopened as soon as it is closed.
// Four kinds of round, each TAVIK_BENCH_MCP_SECONDS long (default 3), in
// the same run and fed by the same clients, taken in turn
// TAVIK_BENCH_MCP_ROUNDS times (default 3) so that a busy machine slows
// each kind alike:
//   anchor   a bare accept loop on a thread of its own that closes every
//            connection it takes: the least an accepted connection costs;
//   churn    the server, its connections sending nothing: each newcomer
//            takes the place of the connection without the token that
//            waited longest;
//   one-byte the same with each connection sending one byte of a head;
//   refusal  64 connections serving a tool call that waits: no connection
//            can make way, and each newcomer is answered 503 (or closed at
//            once while 16 are being answered).
// The application's day log is installed (INFO, in a temporary folder;
// standard error dropped), so that what the server writes about the flood
// costs what it costs in the app. The figures are the thread's processor
// time (from /proc, in clock ticks) and the whole process's (the server's
// threads and its log's: nothing else runs here) per connection closed or
// refused (the median over the turns), each over the anchor's, and the
// bytes the day log grew by.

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
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_stats.h"
#include "tavik/base/thread_name.h"
#include "tavik/foundation/logging.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/mcp/testing/flood_process.h"
#include "tavik/mcp/testing/gated_tools.h"
#include "tavik/mcp/testing/raw_http.h"
#include "tavik/mcp/testing/server_thread.h"

namespace {

using namespace tavik;
using mcp::testing::FloodBytes;
using mcp::testing::FloodProcess;
using mcp::testing::ThreadCpuTime;

constexpr std::string_view TOKEN = "bench-token";
constexpr std::string_view WAIT_CALL = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait"}})";

int round_seconds() {
  if (const char* text = std::getenv("TAVIK_BENCH_MCP_SECONDS")) return std::max(1, std::atoi(text));
  return 3;
}

int turns() {
  if (const char* text = std::getenv("TAVIK_BENCH_MCP_ROUNDS")) return std::max(1, std::atoi(text));
  return 3;
}

std::vector<std::string> flood_sources() {
  std::vector<std::string> sources;
  for (int address = 2; address <= 9; ++address) sources.push_back("127.0.0." + std::to_string(address) + "=31");
  return sources;
}

struct Round {
  double cpu_seconds = 0;      // the serving thread's
  double process_seconds = 0;  // the whole process's
  std::size_t connections = 0;
  double us_each(double seconds) const {
    return connections == 0 ? 0 : seconds * 1e6 / static_cast<double>(connections);
  }
  double us_per_connection() const { return us_each(cpu_seconds); }
  double process_us_per_connection() const { return us_each(process_seconds); }
};

std::uintmax_t folder_bytes(const std::filesystem::path& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) bytes += entry.file_size();
  return bytes;
}

// Floods the port for a round while the thread's and the process's
// processor time are read; the connections are those the flood saw closed
// (or answered) and opened again.
Round flood_round(std::uint16_t port, pid_t thread, FloodBytes bytes = FloodBytes::None) {
  const ThreadCpuTime cpu(thread);
  const long ticks_before = cpu.ticks();
  const double process_before = bench::process_cpu_seconds();
  FloodProcess flood(TAVIK_LOOPBACK_FLOOD, port, flood_sources(), bytes);
  if (flood.opened() != 248u) std::fputs("the flood did not open all its connections\n", stderr);
  std::this_thread::sleep_for(std::chrono::seconds(round_seconds()));
  const std::size_t closed = flood.stop().value_or(0);
  const long ticks = cpu.ticks() - ticks_before;
  return {.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)),
          .process_seconds = bench::process_cpu_seconds() - process_before,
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

Round churn_round(FloodBytes bytes) {
  mcp::testing::GatedTools tools;
  std::uint16_t port = 0;
  auto server = start_server(tools, port);
  const auto thread = mcp::testing::thread_named("tavik-mcp");
  if (!thread) std::abort();
  return flood_round(port, *thread, bytes);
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
  std::fflush(stdout);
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

  char folder_pattern[] = "/tmp/tavik-bench-mcp-XXXXXX";
  if (::mkdtemp(folder_pattern) == nullptr) return 1;
  const std::filesystem::path logs = std::filesystem::path(folder_pattern) / "logs";
  foundation::LoggingOptions options;
  options.forward_native_logs = false;
  options.stderr_writer = [](std::string_view) {};
  if (auto installed = foundation::init_logging(logs, false, options); !installed) {
    std::fprintf(stderr, "no day log: %s\n", installed.error().c_str());
    return 1;
  }

  struct Kind {
    const char* name;
    Round (*run)();
    std::vector<Round> rounds;
  };
  std::vector<Kind> kinds = {{"anchor", [] { return anchor_round(); }, {}},
                             {"churn", [] { return churn_round(FloodBytes::None); }, {}},
                             {"one-byte", [] { return churn_round(FloodBytes::OneByte); }, {}},
                             {"refusal", [] { return refusal_round(); }, {}}};
  std::uintmax_t logs_grew = 0;
  for (int turn = 0; turn < turns(); ++turn) {
    for (Kind& kind : kinds) {
      const std::uintmax_t logs_before = folder_bytes(logs);
      kind.rounds.push_back(kind.run());
      foundation::settle_logging();
      logs_grew += folder_bytes(logs) - logs_before;
    }
  }
  const auto median_of = [](const std::vector<Round>& rounds, double (Round::*each)() const) {
    std::vector<double> values;
    for (const Round& round : rounds) values.push_back((round.*each)());
    return bench::median(values);
  };
  const double anchor_us = median_of(kinds[0].rounds, &Round::us_per_connection);
  const double anchor_process_us = median_of(kinds[0].rounds, &Round::process_us_per_connection);
  std::printf("%d turns of %d s rounds; medians:\n", turns(), round_seconds());
  std::printf("%-9s %12s %11s %9s %9s %11s %9s\n", "round", "connections", "per second", "us each", "x anchor",
              "process us", "x anchor");
  for (const Kind& kind : kinds) {
    std::vector<double> counts;
    for (const Round& round : kind.rounds) counts.push_back(static_cast<double>(round.connections));
    const double us = median_of(kind.rounds, &Round::us_per_connection);
    const double process_us = median_of(kind.rounds, &Round::process_us_per_connection);
    std::printf("%-9s %12.0f %11.0f %9.1f %9.2f %11.1f %9.2f\n", kind.name, bench::median(counts),
                bench::median(counts) / round_seconds(), us, us / std::max(anchor_us, 1e-9), process_us,
                process_us / std::max(anchor_process_us, 1e-9));
  }
  std::printf("the day log grew by %ju bytes over the server's rounds\n", logs_grew);
  base::reset_logger_for_tests();
  std::filesystem::remove_all(folder_pattern);
  return 0;
}

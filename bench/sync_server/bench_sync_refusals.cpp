// A refusal flood against the sync server as one hostile client on one
// address makes it: it holds its address's share of eight connections in
// handshakes that never start and, in between, connects and resets as fast
// as it can. The flood runs in a process of its own; the server runs in
// this one on a paired profile, with the application's own day log (INFO,
// in the profile's logs folder) and its own limits.
//
// Reported: the connections the flood made, the lines and bytes the day
// log grew by, and this process's processor time (the server's and its
// log's: nothing else runs here) and that time per connection, beside an
// anchor measured in the same run and fed by the same flood: a bare loop
// that accepts each connection and closes it, the least a connection can
// cost. Goal: the log grows by less than 1 MB in a 60-second flood.
//
// TAVIK_BENCH_FLOOD_SECONDS (default 60) is the server's flood; the
// anchor's lasts a quarter of it, at least five seconds.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "bench_stats.h"
#include "paired_profile.h"
#include "tavik/foundation/logging.h"
#include "tavik/sync/server/sync_server.h"
#include "tavik/sync/testing/hostile_clients.h"

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr const char* FLOOD_SOURCE = "127.0.0.2";
constexpr std::size_t FLOOD_HELD = 8;
constexpr double LOG_GOAL_BYTES = 1'000'000;

int flood_seconds() {
  if (const char* text = std::getenv("TAVIK_BENCH_FLOOD_SECONDS")) return std::max(1, std::atoi(text));
  return 60;
}

// The flooding process: for each "<port> <seconds>" line on `input` it
// floods that port for that long and answers "<connections>" on `output`.
// It is forked before this process starts a thread, so it may start its own.
[[noreturn]] void flood_process(int input, int output) {
  FILE* in = ::fdopen(input, "r");
  unsigned port = 0;
  int seconds = 0;
  while (in != nullptr && std::fscanf(in, "%u %d", &port, &seconds) == 2) {
    std::size_t made = 0;
    {
      sync::hostile::RefusalFlood flood(static_cast<std::uint16_t>(port), FLOOD_SOURCE, FLOOD_HELD);
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      made = flood.resets();
    }
    const std::string answer = std::to_string(made) + "\n";
    if (::write(output, answer.data(), answer.size()) < 0) break;
  }
  std::_Exit(0);
}

class FloodProcess {
 public:
  FloodProcess() {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::exit(1);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      flood_process(to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_input = to_child[1];
    m_output = from_child[0];
  }
  ~FloodProcess() {
    ::close(m_input);
    ::close(m_output);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  FloodProcess(const FloodProcess&) = delete;
  FloodProcess& operator=(const FloodProcess&) = delete;

  // Floods the port for that long; the connections it made.
  std::size_t flood(std::uint16_t port, int seconds) {
    const std::string request = std::to_string(port) + " " + std::to_string(seconds) + "\n";
    if (::write(m_input, request.data(), request.size()) < 0) return 0;
    std::string answer;
    char byte = 0;
    while (::read(m_output, &byte, 1) == 1 && byte != '\n') answer += byte;
    return answer.empty() ? 0 : std::stoull(answer);
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
};

// The anchor: a listening socket on loopback whose thread accepts each
// connection and closes it, one a wake-up, as the server's accept path does.
class AcceptAndClose {
 public:
  AcceptAndClose() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 128) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::fputs("the anchor cannot listen\n", stderr);
      std::exit(1);
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd ready{.fd = m_listener, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 100) != 1) continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~AcceptAndClose() {
    m_thread = {};
    ::close(m_listener);
  }
  AcceptAndClose(const AcceptAndClose&) = delete;
  AcceptAndClose& operator=(const AcceptAndClose&) = delete;

  std::uint16_t port() const { return m_port; }

 private:
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::jthread m_thread;
};

struct LogFolder {
  std::size_t lines = 0;
  std::uintmax_t bytes = 0;
};

LogFolder read_logs(const std::filesystem::path& folder) {
  LogFolder logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    logs.bytes += text.size();
    logs.lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return logs;
}

struct Measured {
  std::size_t connections = 0;
  double cpu = 0;
  double micros_each() const { return connections == 0 ? 0 : cpu * 1e6 / static_cast<double>(connections); }
};

}  // namespace

int main() {
  FloodProcess flooder;
  const int seconds = flood_seconds();

  Measured anchor;
  {
    AcceptAndClose bare;
    const double before = bench::process_cpu_seconds();
    anchor.connections = flooder.flood(bare.port(), std::max(5, seconds / 4));
    anchor.cpu = bench::process_cpu_seconds() - before;
  }

  bench::PairedProfile profile;
  const std::filesystem::path logs = profile.path() / "logs";
  foundation::LoggingOptions options;
  options.forward_native_logs = false;
  // Warnings go to the day file; standard error here is the report's.
  options.stderr_writer = [](std::string_view) {};
  if (auto installed = foundation::init_logging(logs, false, options); !installed) {
    std::fprintf(stderr, "no day log: %s\n", installed.error().c_str());
    return 1;
  }
  Measured server;
  LogFolder before_logs;
  {
    sync::SyncServerHandle handle(profile.services());
    if (!handle.reconcile().listening) {
      std::fputs("the sync server does not listen\n", stderr);
      return 1;
    }
    before_logs = read_logs(logs);
    const double before = bench::process_cpu_seconds();
    server.connections = flooder.flood(*handle.listening_port(), seconds);
    server.cpu = bench::process_cpu_seconds() - before;
  }
  // What the server's stop wrote (the counts not yet written) counts too.
  const LogFolder after_logs = read_logs(logs);
  const LogFolder grown{.lines = after_logs.lines - before_logs.lines, .bytes = after_logs.bytes - before_logs.bytes};

  std::printf("refusal flood from one address (%zu held in the handshake, connect-and-reset in between):\n",
              FLOOD_HELD);
  std::printf("  anchor: bare accept and close  %2d s  %9zu connections  cpu %6.2f s  %6.2f us each\n",
              std::max(5, seconds / 4), anchor.connections, anchor.cpu, anchor.micros_each());
  std::printf("  sync server                    %2d s  %9zu connections  cpu %6.2f s  %6.2f us each (%.2f x the anchor)\n",
              seconds, server.connections, server.cpu, server.micros_each(),
              anchor.micros_each() > 0 ? server.micros_each() / anchor.micros_each() : 0.0);
  std::printf("  the day log grew by %zu lines, %ju bytes; goal < 1 MB in a 60 s flood: %s\n", grown.lines, grown.bytes,
              static_cast<double>(grown.bytes) * 60.0 / seconds < LOG_GOAL_BYTES ? "met" : "not met");
  return 0;
}

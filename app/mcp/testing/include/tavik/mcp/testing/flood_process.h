#pragma once
// The flooding process (tavik_loopback_flood, a program of its own so that
// its descriptors are not the server's) and its two pipes, for the tests
// and benchmarks that flood a loopback port.
//
// Thread contract: one thread at a time; every wait is bounded.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tavik::mcp::testing {

// What each of the flood's connections sends: nothing, or the first byte
// of a request head and nothing after it.
enum class FloodBytes { None, OneByte };

class FloodProcess {
 public:
  // `sources`: "127.0.0.2=300" and the like.
  FloodProcess(const char* tool, std::uint16_t port, const std::vector<std::string>& sources,
               FloodBytes bytes = FloodBytes::None) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> words = {tool};
    if (bytes == FloodBytes::OneByte) words.emplace_back("--one-byte");
    words.push_back(std::to_string(port));
    words.insert(words.end(), sources.begin(), sources.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, tool, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_input = to_child[1];
    m_output = from_child[0];
  }
  ~FloodProcess() { stop(); }
  FloodProcess(const FloodProcess&) = delete;
  FloodProcess& operator=(const FloodProcess&) = delete;

  // How many connections it holds once its first round is made; none when
  // it said nothing within a minute.
  std::optional<std::size_t> opened() { return count_after("open "); }

  // Ends the flood: how many of its connections the server closed.
  std::optional<std::size_t> stop() {
    if (m_pid < 0) return std::nullopt;
    ::close(m_input);
    const auto closed = count_after("closed ");
    ::close(m_output);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return closed;
  }

 private:
  std::optional<std::size_t> count_after(std::string_view word) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      if (const auto end = m_said.find('\n'); end != std::string::npos) {
        const std::string line = m_said.substr(0, end);
        m_said.erase(0, end + 1);
        if (line.starts_with(word)) return std::stoul(line.substr(word.size()));
        continue;
      }
      pollfd ready{.fd = m_output, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 1000) != 1) continue;
      char bytes[256];
      const ssize_t got = ::read(m_output, bytes, sizeof bytes);
      if (got <= 0) return std::nullopt;
      m_said.append(bytes, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  std::string m_said;
};

}  // namespace tavik::mcp::testing

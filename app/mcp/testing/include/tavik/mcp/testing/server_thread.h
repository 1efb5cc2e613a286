#pragma once
// The MCP server's own thread ("tavik-mcp") as the tests and benchmarks
// see it from /proc: found by its name, its processor time read, and
// starved of processor time beside a busy thread, so that whatever a
// client sends waits for it.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tavik::mcp::testing {

// The first thread of the process with the kernel name `name`, waited for
// a few seconds (a thread names itself once it runs).
inline std::optional<pid_t> thread_named(const std::string& name) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      if (std::getline(comm, line) && line == name) return static_cast<pid_t>(std::stol(task.path().filename()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < give_up);
  return std::nullopt;
}

// The processor time a thread has used, user and system, in clock ticks.
// Its file stays open, so it reads also once the process has no
// descriptor left.
class ThreadCpuTime {
 public:
  explicit ThreadCpuTime(pid_t thread)
      : m_fd(::open(("/proc/self/task/" + std::to_string(thread) + "/stat").c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ThreadCpuTime() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ThreadCpuTime(const ThreadCpuTime&) = delete;
  ThreadCpuTime& operator=(const ThreadCpuTime&) = delete;

  // -1 when it cannot be read.
  long ticks() const {
    char text[1024];
    const ssize_t got = m_fd < 0 ? -1 : ::pread(m_fd, text, sizeof text - 1, 0);
    if (got <= 0) return -1;
    const std::string stat(text, static_cast<std::size_t>(got));
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    // After the parenthesised name: the state is field 3, utime 14, stime 15.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string skipped;
    for (int field = 3; field < 14 && fields >> skipped; ++field) {
    }
    long user = -1;
    long system = -1;
    fields >> user >> system;
    return user < 0 || system < 0 ? -1 : user + system;
  }

 private:
  int m_fd;
};

// Puts the thread on one processor beside a thread that keeps it busy, and
// lowers it to the idle class: it then gets a sliver of that processor.
// The busy thread stops with the object; the starved one stays starved.
class StarvedThread {
 public:
  explicit StarvedThread(pid_t thread) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const sched_param idle{.sched_priority = 0};
    if (::sched_setaffinity(thread, sizeof one, &one) != 0 || ::sched_setscheduler(thread, SCHED_IDLE, &idle) != 0) {
      return;
    }
    m_busy = std::jthread([one](std::stop_token stop) {
      ::sched_setaffinity(0, sizeof one, &one);
      while (!stop.stop_requested()) {
      }
    });
    // Everything else of the test keeps off that processor.
    CPU_CLR(cpu, &allowed);
    m_others = allowed;
    m_starved = true;
  }
  bool starved() const { return m_starved; }
  // The processors the test's own threads may use.
  const cpu_set_t& others() const { return m_others; }

 private:
  bool m_starved = false;
  cpu_set_t m_others{};
  std::jthread m_busy;
};

}  // namespace tavik::mcp::testing

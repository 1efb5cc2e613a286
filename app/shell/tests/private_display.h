#pragma once
// Test helper of the shell's tests.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tavik::shell {

// A helper program started with a pipe, that writes its address as its
// first line there: its pid (-1 when it did not start) and that line.
// Every "{fd}" in an argument stands for the pipe's writing end.
struct ReportingChild {
  pid_t pid = -1;
  std::string line;
};
inline ReportingChild spawn_reporting(std::vector<std::string> args) {
  ReportingChild child;
  int fds[2];
  if (::pipe(fds) != 0) return child;
  std::vector<char*> argv;
  for (std::string& arg : args) {
    if (const auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(fds[1]));
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int spawned = ::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    child.pid = -1;
    ::close(fds[0]);
    return child;
  }
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') child.line += c;
  ::close(fds[0]);
  return child;
}

// A private X server (Xvfb) for a test that needs GTK; empty name() when
// it did not start. It stops with the object. It does not reset when its
// last client leaves, so a client that connects at that moment is not
// turned away.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    const ReportingChild child = spawn_reporting(
        {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"});
    m_pid = child.pid;
    if (!child.line.empty()) m_display = ":" + child.line;
  }
  ~PrivateDisplay() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& name() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace tavik::shell

#pragma once
// Test helper of the shell's tests.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace tavik::shell {

// A private X server (Xvfb) for a test that needs GTK; empty name() when
// it did not start. It stops with the object. It does not reset when its
// last client leaves, so a client that connects at that moment is not
// turned away.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    std::string program = "Xvfb";
    std::string displayfd = "-displayfd";
    std::string screen = "-screen";
    std::string zero = "0";
    std::string size = "640x480x24";
    std::string nolisten = "-nolisten";
    std::string tcp = "tcp";
    std::string noreset = "-noreset";
    std::string fd_arg = fd_text;
    char* argv[] = {program.data(), displayfd.data(), fd_arg.data(), screen.data(), zero.data(),
                    size.data(),    nolisten.data(),  tcp.data(),    noreset.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      m_pid = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) m_display = ":" + number;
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

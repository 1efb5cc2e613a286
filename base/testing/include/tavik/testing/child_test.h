#pragma once
// A test of this test binary run in a child process of its own, for the
// tests that kill a process at a named moment: the child runs the real
// code up to that moment and dies there (SIGKILL, raised by itself or sent
// by the parent); the parent then looks at what it left. The child gets
// this process's environment plus `extra_env` ("NAME=value"), which is how
// it knows it is the child; a child test skips itself without it.
//
//   const pid_t child = spawn_child_test("ImportKillChild.*", {"TAVIK_X=" + dir.string()});
//   ASSERT_TRUE(ended_by_sigkill(child));

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tavik::testing {

// The child's pid; 0 when it could not start.
inline pid_t spawn_child_test(std::string_view gtest_filter, std::vector<std::string> extra_env) {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  for (std::string& entry : extra_env) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + std::string(gtest_filter);
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return 0;
  return pid;
}

// Waits for the child to end; true when SIGKILL ended it.
inline bool ended_by_sigkill(pid_t child) {
  if (child <= 0) return false;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace tavik::testing

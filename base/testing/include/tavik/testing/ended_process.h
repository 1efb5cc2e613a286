#pragma once
// Test helper: the pid of a process that has run and ended (reaped), for a
// file named as a killed writer's: no process of that pid holds it. -1 when
// the fork fails.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::testing {

inline pid_t ended_process_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace tavik::testing

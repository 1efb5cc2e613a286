#pragma once
// Another program that keeps one processor busy while it lives: a child
// process confined to that processor, spinning until it is killed. Tests
// and benchmarks use it to run beside a neighbour that takes a processor.
//
// Thread contract: make and destroy it on one thread.

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::testing {

class BusyProcessor {
 public:
  explicit BusyProcessor(int cpu) {
    m_pid = ::fork();
    if (m_pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ::sched_setaffinity(0, sizeof(one), &one);
      // The empty asm keeps the compiler from folding the loop away.
      for (unsigned long spin = 0;; ++spin) asm volatile("" : : "r"(spin));
    }
  }
  ~BusyProcessor() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  BusyProcessor(const BusyProcessor&) = delete;
  BusyProcessor& operator=(const BusyProcessor&) = delete;

  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

}  // namespace tavik::testing

#pragma once
// How much of the processors this process may run on other programs (and
// the machine's hypervisor) took while the benchmark ran: the processors'
// busy time from /proc/stat less this process's own CPU time. Live decodes
// run lowered and their threads wait for each other at every step, so a
// program busy on one of their processors slows them many times over; a
// run that shared its processors does not measure what it benchmarks.

#include <chrono>
#include <string>
#include <vector>

namespace tavik::bench {

class ProcessorShare {
 public:
  // Starts counting on the calling thread's processors.
  ProcessorShare();
  // The share (0..1) of those processors' time others used since the start.
  double others() const;
  // The share this process used.
  double own() const;

 private:
  std::vector<int> m_cpus;
  double m_busy_ms = 0;
  double m_own_ms = 0;
  std::chrono::steady_clock::time_point m_start;
};

// How many processors the calling thread may run on, and which ("3,7").
int allowed_cpus();
std::string cpu_list();

}  // namespace tavik::bench

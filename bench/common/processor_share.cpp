/*
 * Samples the kernel's processor counters when a ProcessorShare is built and again at each query,
 * and divides the growth by the wall time multiplied by the number of processors. The processors
 * are read from the calling thread's affinity once, at construction, so a thread must be pinned
 * before that: a later change is not noticed. Queries alter no state, so they can be repeated,
 * each covering the time since construction.
 */
#include "processor_share.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace tavik::bench {

namespace {

// Busy time (all but idle and I/O wait) of `cpus`, in ms.
double busy_ms(const std::vector<int>& cpus) {
  const double ms_per_tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream stat("/proc/stat");
  double busy = 0;
  for (std::string line; std::getline(stat, line);) {
    // Keeps "cpu0", "cpu1" and so on; the leading total line has a space as its fourth character
    // and would count each processor twice.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = -1;
    fields >> cpu;
    if (std::find(cpus.begin(), cpus.end(), cpu) == cpus.end()) continue;
    // user nice system idle iowait irq softirq steal
    double value = 0;
    // Stops after eight fields: the guest times that follow are already contained in user and
    // nice.
    for (int field = 0; field < 8 && fields >> value; ++field) {
      if (field != 3 && field != 4) busy += value;
    }
  }
  return busy * ms_per_tick;
}

double own_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

std::string cpu_list() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::string out;
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(cpu);
  }
  return out;
}

ProcessorShare::ProcessorShare() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) m_cpus.push_back(cpu);
    }
  }
  m_busy_ms = busy_ms(m_cpus);
  m_own_ms = own_ms();
  m_start = std::chrono::steady_clock::now();
}

double ProcessorShare::others() const {
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
  if (m_cpus.empty() || wall <= 0) return 0;
  // Two processors over 1000 ms with 1500 ms busy, 900 of them our own, give 600 / 2000 = 0.3.
  // Ticks are coarser than getrusage, so a short span can come out slightly negative, hence the
  // clamp.
  const double others = (busy_ms(m_cpus) - m_busy_ms) - (own_ms() - m_own_ms);
  return std::clamp(others / (wall * static_cast<double>(m_cpus.size())), 0.0, 1.0);
}

double ProcessorShare::own() const {
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
  if (m_cpus.empty() || wall <= 0) return 0;
  return std::clamp((own_ms() - m_own_ms) / (wall * static_cast<double>(m_cpus.size())), 0.0, 1.0);
}

}  // namespace tavik::bench

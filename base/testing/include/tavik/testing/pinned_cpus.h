#pragma once
// Keeps the calling thread, and every thread it starts while pinned, on
// the first `count` processors it may use, and puts the old set back when
// it goes. Tests and benchmarks use it to run as on a machine of that size
// (CI has two cores; whisper.cpp's spinning threads slow down badly when
// they share processors with other builds).
//
// Thread contract: affects the calling thread only; destroy it on the
// thread that made it.

#include <sched.h>

namespace tavik::testing {

class PinnedCpus {
 public:
  explicit PinnedCpus(int count) {
    if (::sched_getaffinity(0, sizeof(m_saved), &m_saved) != 0) return;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &m_saved)) {
        CPU_SET(cpu, &kept);
        ++taken;
      }
    }
    m_pinned = ::sched_setaffinity(0, sizeof(kept), &kept) == 0;
  }
  ~PinnedCpus() {
    if (m_pinned) ::sched_setaffinity(0, sizeof(m_saved), &m_saved);
  }
  PinnedCpus(const PinnedCpus&) = delete;
  PinnedCpus& operator=(const PinnedCpus&) = delete;

  bool pinned() const { return m_pinned; }

 private:
  cpu_set_t m_saved{};
  bool m_pinned = false;
};

}  // namespace tavik::testing

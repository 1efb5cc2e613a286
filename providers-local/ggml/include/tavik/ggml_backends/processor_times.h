#pragma once
// What the processors this process may use did, as the system counts it
// (/proc/stat, in clock ticks), beside this process's own processor time:
// together they say how much of those processors other programs took.
//
// Thread contract: free functions, no state.

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::ggml_backends {

struct ProcessorTimes {
  // Ticks the processors of the set spent on anything but idling and
  // waiting for input (a virtual machine's stolen time counts as busy: it
  // was not ours to use).
  std::uint64_t busy_ticks = 0;
  // How many processors of the set the text named.
  int processors = 0;
};

// The times of the processors of `cpus` in the text of /proc/stat; none when
// it names none of them or a line of theirs does not read.
std::optional<ProcessorTimes> processor_times(std::string_view proc_stat, const cpu_set_t& cpus);

// CLOCK_MONOTONIC in ns.
std::int64_t monotonic_ns();

// One reading of the system at one moment.
struct ProcessorSample {
  std::int64_t wall_ns = 0;      // CLOCK_MONOTONIC
  std::int64_t own_cpu_ns = 0;   // this process's processor time, all its threads
  ProcessorTimes times;          // of the sampled thread's processors
  double ticks_per_second = 0;
};

// Reads the system now for the processors thread `thread` of this process
// may use (0: the calling thread); none when /proc/stat, the clocks or the
// thread's set do not read.
std::optional<ProcessorSample> sample_processors(pid_t thread = 0);

// How many processors' worth of the set other programs kept busy between
// two samples of the same set (never below 0, never above the set).
double others_busy(const ProcessorSample& before, const ProcessorSample& after);

}  // namespace tavik::ggml_backends

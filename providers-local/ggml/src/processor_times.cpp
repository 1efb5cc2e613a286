/*
 * Measures how many processors other programs keep busy. sample_processors() takes one reading:
 * the busy ticks of the processors a thread may run on, this process's own processor time and the
 * wall clock. others_busy() then compares two such readings, since the counters mean something
 * only as differences. A reading that is incomplete in any part is dropped whole.
 */
#include "tavik/ggml_backends/processor_times.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "tavik/base/small_file.h"

namespace tavik::ggml_backends {

namespace {

// user nice system idle iowait irq softirq steal: guest time is already
// inside user and nice.
constexpr std::size_t COUNTED_FIELDS = 8;
constexpr std::size_t IDLE = 3;
constexpr std::size_t IOWAIT = 4;

// Cuts the next word off the front of `rest`, skipping repeated spaces. An empty result means the
// line is used up.
std::string_view next_word(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

template <typename Number>
std::optional<Number> number_of(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits of the number: "12x" stops at the x and gives none, as does an
  // empty or overflowing one.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t clock_ns(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return -1;
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::int64_t monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }

std::optional<ProcessorTimes> processor_times(std::string_view proc_stat, const cpu_set_t& cpus) {
  ProcessorTimes times;
  while (!proc_stat.empty()) {
    const std::size_t end = std::min(proc_stat.find('\n'), proc_stat.size());
    std::string_view line = proc_stat.substr(0, end);
    // Steps past the newline too; the min covers a last line that has none, where end + 1 would
    // exceed the size.
    proc_stat.remove_prefix(std::min(end + 1, proc_stat.size()));
    const std::string_view name = next_word(line);
    // "cpu" alone is the machine's total; "cpuN" one processor.
    if (name.size() <= 3 || !name.starts_with("cpu")) continue;
    const auto cpu = number_of<int>(name.substr(3));
    // The range is checked before CPU_ISSET, which indexes into a fixed-size set.
    if (!cpu || *cpu < 0 || *cpu >= CPU_SETSIZE || !CPU_ISSET(*cpu, &cpus)) continue;
    std::array<std::uint64_t, COUNTED_FIELDS> fields{};
    std::size_t read = 0;
    for (; read < COUNTED_FIELDS; ++read) {
      const std::string_view word = next_word(line);
      if (word.empty()) break;
      const auto value = number_of<std::uint64_t>(word);
      if (!value) return std::nullopt;
      fields[read] = *value;
    }
    // Kernels before 2.6.11 wrote fewer fields; the first four are always there.
    if (read <= IDLE) return std::nullopt;
    // Fields a short line lacked are still 0 and add nothing. Idle and iowait are left out because
    // the processor runs nothing during either.
    for (std::size_t i = 0; i < COUNTED_FIELDS; ++i) {
      if (i != IDLE && i != IOWAIT) times.busy_ticks += fields[i];
    }
    ++times.processors;
  }
  if (times.processors == 0) return std::nullopt;
  return times;
}

std::optional<ProcessorSample> sample_processors(pid_t thread) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // `thread` 0 means the calling thread. The call fails for a thread that has ended, and then
  // there is no sample.
  if (::sched_getaffinity(thread, sizeof(cpus), &cpus) != 0) return std::nullopt;
  const std::optional<std::string> text = base::read_small_file("/proc/stat");
  if (!text) return std::nullopt;
  const auto times = processor_times(*text, cpus);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  ProcessorSample sample;
  sample.wall_ns = monotonic_ns();
  sample.own_cpu_ns = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
  if (!times || ticks <= 0 || sample.wall_ns < 0 || sample.own_cpu_ns < 0) return std::nullopt;
  sample.times = *times;
  sample.ticks_per_second = static_cast<double>(ticks);
  return sample;
}

double others_busy(const ProcessorSample& before, const ProcessorSample& after) {
  const double wall_s = static_cast<double>(after.wall_ns - before.wall_ns) / 1e9;
  // Ticks are unsigned, so a counter that went backwards would wrap to a huge difference; it
  // counts as nobody else busy.
  if (wall_s <= 0 || after.ticks_per_second <= 0 || after.times.busy_ticks < before.times.busy_ticks) return 0;
  const double busy_s = static_cast<double>(after.times.busy_ticks - before.times.busy_ticks) / after.ticks_per_second;
  const double own_s = static_cast<double>(std::max<std::int64_t>(after.own_cpu_ns - before.own_cpu_ns, 0)) / 1e9;
  // Example: 250 more ticks at 100 per second are 2.5 s busy; less 1.5 s of our own over 1 s of
  // wall time, others hold 1.0 processor. Ticks are coarser than the process clock, so the
  // difference can dip below 0 and is clamped.
  return std::clamp((busy_s - own_s) / wall_s, 0.0, static_cast<double>(after.times.processors));
}

}  // namespace tavik::ggml_backends

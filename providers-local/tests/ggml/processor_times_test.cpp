// What other programs take of this process's processors, from the
// system's per-processor times in /proc/stat and our own processor time.

#include "tavik/ggml_backends/processor_times.h"

#include <gtest/gtest.h>

namespace tavik::ggml_backends {
namespace {

// CPU_SET only adds bits, so the uninitialised local set must be cleared by CPU_ZERO first.
cpu_set_t cpus_of(std::initializer_list<int> numbers) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : numbers) CPU_SET(cpu, &set);
  return set;
}

// The layout of a 5.x kernel's /proc/stat: user nice system idle iowait irq
// softirq steal guest guest_nice.
constexpr const char* PROC_STAT =
    "cpu  900 10 300 5000 70 5 5 40 0 0\n"
    "cpu0 100 0 50 2000 30 1 1 0 0 0\n"
    "cpu1 300 10 100 1000 20 2 2 40 25 0\n"
    "cpu2 500 0 150 2000 20 2 2 0 0 0\n"
    "intr 123456 0 0 0\n"
    "ctxt 987654\n"
    "btime 1766900000\n"
    "procs_running 3\n";

// Busy ticks are user + nice + system + irq + softirq + steal, summed over the set's processors
// that the text names. For cpu1 that is 300 + 10 + 100 + 2 + 2 + 40 = 454: idle 1000 and iowait 20
// stay out, and guest 25 is not added again. The processor count is of lines found, so a set of
// four against three lines gives 3.
TEST(ProcessorTimes, CountEverythingButIdleAndInputWaitOfTheProcessorsOfTheSet) {
  struct Case {
    const char* name;
    const char* text;
    cpu_set_t cpus;
    std::optional<std::uint64_t> busy;  // none: no reading
    int processors;
  };
  const Case cases[] = {
      {"one processor", PROC_STAT, cpus_of({0}), 152, 1},
      // stolen time is busy; guest time is already inside user time
      {"stolen time counts", PROC_STAT, cpus_of({1}), 454, 1},
      {"two of three", PROC_STAT, cpus_of({0, 2}), 152 + 654, 2},
      {"the total line is not a processor", PROC_STAT, cpus_of({0, 1, 2, 3}), 152 + 454 + 654, 3},
      {"a set the text does not name", PROC_STAT, cpus_of({7}), std::nullopt, 0},
      {"an older kernel's four fields", "cpu0 10 1 5 100\n", cpus_of({0}), 16, 1},
      {"a field that is not a number", "cpu0 10 x 5 100 0 0 0 0\n", cpus_of({0}), std::nullopt, 0},
      {"too few fields", "cpu0 10 1 5\n", cpus_of({0}), std::nullopt, 0},
      {"no final newline", "cpu0 1 2 3 4 5 6 7 8", cpus_of({0}), 1 + 2 + 3 + 6 + 7 + 8, 1},
  };
  for (const Case& c : cases) {
    const auto times = processor_times(c.text, c.cpus);
    // A mismatch ends the test here, so past the next line both the reading and the expected value
    // exist.
    ASSERT_EQ(times.has_value(), c.busy.has_value()) << c.name;
    if (!times) continue;
    EXPECT_EQ(times->busy_ticks, *c.busy) << c.name;
    EXPECT_EQ(times->processors, c.processors) << c.name;
  }
}

// Ticks run at 100 per second, so 100 busy ticks are one processor busy for one second.
ProcessorSample at(double seconds, double own_seconds, std::uint64_t busy_ticks, int processors = 2) {
  ProcessorSample sample;
  sample.wall_ns = static_cast<std::int64_t>(seconds * 1e9);
  sample.own_cpu_ns = static_cast<std::int64_t>(own_seconds * 1e9);
  sample.times = {busy_ticks, processors};
  sample.ticks_per_second = 100;
  return sample;
}

// The expected load is (busy seconds - own seconds) / wall seconds, held between 0 and the
// processor count. In "half of one taken", 300 ticks are 3 s, less 2 s of our own, over 2 s of
// wall time: 0.5. In "never above the set", 5 s within 1 s is held to 2. With no wall time to
// divide by, the answer is 0.
TEST(ProcessorTimes, OthersAreWhatTheSetWasBusyWithBesideOurOwnTime) {
  struct Case {
    const char* name;
    ProcessorSample before, after;
    double others;
  };
  const Case cases[] = {
      {"idle", at(10, 1, 1000), at(11, 1, 1000), 0.0},
      {"only we ran, on both", at(10, 1, 1000), at(11, 3, 1200), 0.0},
      {"another program on one, we on the other", at(10, 1, 1000), at(10.5, 1.5, 1100), 1.0},
      {"half of one taken", at(10, 1, 1000), at(12, 3, 1300), 0.5},
      // tick sampling may count a little less than the clock of our own time
      {"never below none", at(10, 1, 1000), at(11, 2.2, 1100), 0.0},
      {"never above the set", at(10, 1, 1000), at(11, 1, 1500), 2.0},
      {"no time passed", at(10, 1, 1000), at(10, 1, 1100), 0.0},
      {"counters that went back", at(10, 1, 1000), at(11, 1, 900), 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(others_busy(c.before, c.after), c.others, 1e-9) << c.name;
}

// This one reads the real system, so it compares with the thread's own affinity set and checks
// order rather than exact values.
TEST(ProcessorTimes, TheSystemReadsForTheProcessorsThisThreadMayUse) {
  const auto first = sample_processors();
  ASSERT_TRUE(first.has_value());
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(mine), &mine), 0);
  EXPECT_EQ(first->times.processors, CPU_COUNT(&mine));
  EXPECT_GT(first->ticks_per_second, 0);
  const auto second = sample_processors();
  ASSERT_TRUE(second.has_value());
  // Two readings in a row can fall within the same tick, so equal values must pass.
  EXPECT_GE(second->wall_ns, first->wall_ns);
  EXPECT_GE(second->own_cpu_ns, first->own_cpu_ns);
  EXPECT_GE(second->times.busy_ticks, first->times.busy_ticks);
}

}  // namespace
}  // namespace tavik::ggml_backends

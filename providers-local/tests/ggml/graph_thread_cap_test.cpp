// How many threads ggml's graphs run on beside other programs: the
// processors of the set that others leave free, renewed every 200 ms.

#include "tavik/ggml_backends/graph_thread_cap.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::ggml_backends {
namespace {

TEST(GraphThreadCap, AGraphRunsOnTheProcessorsOthersLeaveFree) {
  struct Case {
    int wanted;
    int processors;
    double others;
    int threads;
  };
  const Case cases[] = {
      {2, 2, 0.0, 2},  {2, 2, 0.4, 2},  {2, 2, 0.6, 1}, {2, 2, 1.0, 1}, {2, 2, 2.0, 1},
      {4, 4, 1.0, 3},  {4, 8, 1.0, 4},  {8, 4, 0.0, 4}, {1, 4, 0.0, 1}, {0, 4, 0.0, 1},
      {6, 6, 2.6, 3},  {3, 3, -1.0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads_beside(c.wanted, c.processors, c.others), c.threads)
        << c.wanted << " wanted, " << c.processors << " processors, " << c.others << " busy with others";
  }
}

// A system whose readings the test writes: each step, the seconds that
// passed, our own processor time and the busy ticks of a set of two; while
// the cap sleeps, time passes at the present load.
class ScriptedSystem {
 public:
  // Per second from now on: our processor time and the set's busy time.
  void set_present(double own, double busy) {
    m_present_own = own;
    m_present_busy = busy;
  }
  void advance(double seconds, double own_seconds, double busy_seconds) {
    m_now_ns += static_cast<std::int64_t>(seconds * 1e9);
    m_own_ns += static_cast<std::int64_t>(own_seconds * 1e9);
    m_busy_ticks += static_cast<std::uint64_t>(busy_seconds * 100);
  }
  void set_processors(int processors) { m_processors = processors; }
  void set_readable(bool readable) { m_readable = readable; }
  int reads() const { return m_reads; }

  GraphThreadCap cap() {
    return GraphThreadCap(
        [this]() -> std::optional<ProcessorSample> {
          ++m_reads;
          if (!m_readable) return std::nullopt;
          ProcessorSample sample;
          sample.wall_ns = m_now_ns;
          sample.own_cpu_ns = m_own_ns;
          sample.times = {m_busy_ticks, m_processors};
          sample.ticks_per_second = 100;
          return sample;
        },
        [this] { return m_now_ns; },
        [this](std::int64_t ns) {
          const double seconds = static_cast<double>(ns) / 1e9;
          advance(seconds, m_present_own * seconds, m_present_busy * seconds);
        });
  }

 private:
  std::int64_t m_now_ns = 1'000'000'000;
  std::int64_t m_own_ns = 0;
  std::uint64_t m_busy_ticks = 0;
  int m_processors = 2;
  bool m_readable = true;
  int m_reads = 0;
  double m_present_own = 0;
  double m_present_busy = 0;
};

TEST(GraphThreadCap, FollowsWhatOthersTakeAndReadsTheSystemAtMostEvery200Ms) {
  ScriptedSystem system;
  GraphThreadCap cap = system.cap();
  EXPECT_EQ(cap.threads(2), 2) << "nothing known before two readings";

  // Another program takes one processor while we decode on the other.
  system.advance(0.25, 0.25, 0.5);
  EXPECT_EQ(cap.threads(2), 1);
  const int reads = system.reads();
  system.advance(0.1, 0.1, 0.2);
  EXPECT_EQ(cap.threads(2), 1);
  EXPECT_EQ(cap.threads(4), 1);
  EXPECT_EQ(system.reads(), reads) << "no reading within 200 ms of the last";

  // It stops: our own two threads keep both processors busy, which is not
  // others' load.
  system.advance(0.2, 0.3, 0.3);
  EXPECT_EQ(cap.threads(2), 2);
  system.advance(0.3, 0.6, 0.6);
  EXPECT_EQ(cap.threads(2), 2);
  EXPECT_EQ(cap.threads(1), 1);
}

TEST(GraphThreadCap, WithoutAReadingOfTheSameProcessorsTheGraphKeepsWhatItAsked) {
  ScriptedSystem system;
  GraphThreadCap cap = system.cap();
  system.set_readable(false);
  EXPECT_EQ(cap.threads(2), 2);
  system.advance(0.3, 0.3, 0.6);
  EXPECT_EQ(cap.threads(2), 2) << "/proc/stat does not read";

  system.set_readable(true);
  system.advance(0.3, 0.3, 0.6);
  EXPECT_EQ(cap.threads(2), 2) << "the first reading";
  system.advance(0.3, 0.3, 0.6);
  EXPECT_EQ(cap.threads(2), 1);
  // The caller's set changed: the old reading says nothing of the new one.
  system.set_processors(4);
  system.advance(0.3, 0.3, 0.9);
  EXPECT_EQ(cap.threads(4), 4);
  system.advance(0.3, 0.3, 0.6);
  EXPECT_EQ(cap.threads(4), 3);
}

TEST(GraphThreadCap, AfterAPauseOfGraphsReadsThePresentNotThePause) {
  ScriptedSystem system;
  GraphThreadCap cap = system.cap();
  EXPECT_EQ(cap.threads(2), 2);
  system.advance(0.25, 0.5, 0.5);
  EXPECT_EQ(cap.threads(2), 2);

  // No graph for 10 s while a neighbour kept a processor busy; it stopped
  // just before this graph, which must not run on one thread for it.
  system.advance(10, 0, 10);
  system.set_present(0, 0);
  int reads = system.reads();
  EXPECT_EQ(cap.threads(2), 2);
  EXPECT_EQ(system.reads(), reads + 2) << "a fresh reading after the pause";

  // Idle for 10 s, and a neighbour started just before this graph.
  system.advance(10, 0, 0);
  system.set_present(0, 1);
  EXPECT_EQ(cap.threads(2), 1);

  // A pause under 2 s reads as it was: the neighbour that ran through it counts.
  system.advance(1.5, 0, 1.5);
  system.set_present(0, 0);
  reads = system.reads();
  EXPECT_EQ(cap.threads(2), 1);
  EXPECT_EQ(system.reads(), reads + 1);
}

TEST(GraphThreadCap, CountsTheGraphsItGaveEachThreadCount) {
  ScriptedSystem system;
  GraphThreadCap cap = system.cap();
  // Before two readings every graph runs on what it asked, more threads
  // than counted among the most.
  EXPECT_EQ(cap.threads(2), 2);
  EXPECT_EQ(cap.threads(4), 4);
  EXPECT_EQ(cap.threads(1), 1);
  EXPECT_EQ(cap.threads(100), 100);
  const GraphCounts before = cap.counts();

  // A neighbour takes one of the two processors for three graphs, then stops.
  system.advance(0.25, 0.25, 0.5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cap.threads(2), 1);
  system.advance(0.25, 0.5, 0.5);
  EXPECT_EQ(cap.threads(2), 2);

  const GraphCounts counts = cap.counts();
  EXPECT_EQ(counts.by_threads[1], 4u);
  EXPECT_EQ(counts.by_threads[2], 2u);
  EXPECT_EQ(counts.by_threads[4], 1u);
  EXPECT_EQ(counts.by_threads[GraphCounts::MAX_THREADS], 1u);
  EXPECT_EQ(counts.total(), 8u);
  EXPECT_EQ(counts.text(), "1 thread: 4 graphs, 2 threads: 2 graphs, 4 threads: 1 graph, 64 threads: 1 graph");
  const GraphCounts since = counts.since(before);
  EXPECT_EQ(since.text(), "1 thread: 3 graphs, 2 threads: 1 graph");
  EXPECT_EQ(cap.counts().since(counts).text(), "no graphs");
}

}  // namespace
}  // namespace tavik::ggml_backends

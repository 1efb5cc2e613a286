// How many threads ggml's graphs run on beside other programs: the
// processors of the set that others leave free, read by the cap's own
// renewing thread every 200 ms while graphs ask, never by a graph's caller.

#include "tavik/ggml_backends/graph_thread_cap.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "tavik/testing/pinned_cpus.h"

namespace tavik::ggml_backends {
namespace {

constexpr std::int64_t RENEW_NS = 200'000'000;
constexpr std::int64_t FRESH_NS = 30'000'000;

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
// passed, our own processor time and the busy ticks of a set of two. A
// reading takes `read_seconds` of the clock, so that a caller that waited
// for one would show it in the cap's answer times.
class ScriptedSystem {
 public:
  void advance(double seconds, double own_seconds, double busy_seconds) {
    m_now_ns += static_cast<std::int64_t>(seconds * 1e9);
    m_own_ns += static_cast<std::int64_t>(own_seconds * 1e9);
    m_busy_ticks += static_cast<std::uint64_t>(busy_seconds * 100);
  }
  void set_processors(int processors) { m_processors = processors; }
  void set_readable(bool readable) { m_readable = readable; }
  void set_read_seconds(double seconds) { m_read_ns = static_cast<std::int64_t>(seconds * 1e9); }
  int reads() const { return m_reads; }
  pid_t asker() const { return m_asker; }

  GraphThreadCap cap() {
    return GraphThreadCap(
        [this](pid_t asker) -> std::optional<ProcessorSample> {
          ++m_reads;
          m_asker = asker;
          m_now_ns += m_read_ns;
          if (!m_readable) return std::nullopt;
          ProcessorSample sample;
          sample.wall_ns = m_now_ns;
          sample.own_cpu_ns = m_own_ns;
          sample.times = {m_busy_ticks, m_processors};
          sample.ticks_per_second = 100;
          return sample;
        },
        [this] { return m_now_ns; });
  }

 private:
  std::int64_t m_now_ns = 1'000'000'000;
  std::int64_t m_own_ns = 0;
  std::uint64_t m_busy_ticks = 0;
  std::int64_t m_read_ns = 0;
  int m_processors = 2;
  bool m_readable = true;
  int m_reads = 0;
  pid_t m_asker = -1;
};

TEST(GraphThreadCap, FollowsWhatOthersTakeFromReadingsTheRenewalTakes) {
  ScriptedSystem system;
  GraphThreadCap cap = system.cap();
  EXPECT_EQ(cap.renew(), std::nullopt) << "no graph asked yet: nothing to read for";
  EXPECT_EQ(system.reads(), 0);
  EXPECT_EQ(cap.threads(2), 2) << "nothing known before two readings";
  EXPECT_EQ(cap.renew(), FRESH_NS) << "a first reading wants a second soon";
  EXPECT_EQ(system.asker(), ::gettid()) << "the reading is of the asking thread's processors";

  // Another program takes one processor while we decode on the other.
  system.advance(0.03, 0.03, 0.06);
  EXPECT_EQ(cap.renew(), RENEW_NS);
  const int reads = system.reads();
  EXPECT_EQ(cap.threads(2), 1);
  EXPECT_EQ(cap.threads(4), 1);
  EXPECT_EQ(system.reads(), reads) << "a graph's caller never reads the system";

  // It stops: our own two threads keep both processors busy, which is not
  // others' load.
  system.advance(0.2, 0.4, 0.4);
  EXPECT_EQ(cap.renew(), RENEW_NS);
  EXPECT_EQ(cap.threads(2), 2);
  system.advance(0.2, 0.4, 0.4);
  EXPECT_EQ(cap.renew(), RENEW_NS);
  EXPECT_EQ(cap.threads(2), 2);
  EXPECT_EQ(cap.threads(1), 1);
}

TEST(GraphThreadCap, WithoutAReadingOfTheSameProcessorsTheGraphKeepsWhatItAsked) {
  ScriptedSystem system;
  GraphThreadCap cap = system.cap();
  system.set_readable(false);
  EXPECT_EQ(cap.threads(2), 2);
  EXPECT_EQ(cap.renew(), RENEW_NS);
  system.advance(0.2, 0.2, 0.4);
  EXPECT_EQ(cap.renew(), RENEW_NS);
  EXPECT_EQ(cap.threads(2), 2) << "/proc/stat does not read";

  system.set_readable(true);
  system.advance(0.2, 0.2, 0.4);
  EXPECT_EQ(cap.renew(), FRESH_NS) << "the first reading";
  EXPECT_EQ(cap.threads(2), 2);
  system.advance(0.2, 0.2, 0.4);
  cap.renew();
  EXPECT_EQ(cap.threads(2), 1);
  // The caller's set changed: the old reading says nothing of the new one.
  system.set_processors(4);
  system.advance(0.2, 0.2, 0.6);
  cap.renew();
  EXPECT_EQ(cap.threads(4), 4);
  system.advance(0.2, 0.2, 0.4);
  cap.renew();
  EXPECT_EQ(cap.threads(4), 3);
}

TEST(GraphThreadCap, AGraphAfterAPauseIsNotCappedByWhatTheProcessorsDidThen) {
  ScriptedSystem system;
  GraphThreadCap cap = system.cap();
  EXPECT_EQ(cap.threads(2), 2);
  cap.renew();
  system.advance(0.2, 0.2, 0.4);
  cap.renew();
  EXPECT_EQ(cap.threads(2), 1) << "a neighbour holds a processor";

  // A live track's graphs come 2.3 s apart: the renewals go on between
  // them, so the next graph finds a reading of the last 200 ms.
  for (int step = 0; step < 11; ++step) {
    system.advance(0.2, 0, step < 8 ? 0.2 : 0);
    EXPECT_EQ(cap.renew(), RENEW_NS) << "step " << step;
  }
  EXPECT_EQ(cap.threads(2), 2) << "the neighbour stopped 0.6 s ago";

  // No graph for 10 s: the renewals stop, and the reading ages.
  int reads = system.reads();
  for (int step = 0; step < 60; ++step) {
    system.advance(0.2, 0, 0.2);
    cap.renew();
  }
  EXPECT_EQ(cap.renew(), std::nullopt);
  EXPECT_LE(system.reads(), reads + 50) << "renewals stop 10 s after the last graph";
  reads = system.reads();
  system.advance(20, 0, 20);
  EXPECT_EQ(cap.renew(), std::nullopt);
  EXPECT_EQ(system.reads(), reads);

  // The neighbour ran through the pause and stopped just before this
  // graph: its old reading does not cap it, and the first renewal reads
  // the present twice, 30 ms apart.
  EXPECT_EQ(cap.threads(2), 2);
  EXPECT_EQ(cap.renew(), FRESH_NS);
  EXPECT_EQ(cap.threads(2), 2) << "the pause's reading says nothing of now";
  system.advance(0.03, 0.06, 0.06);
  EXPECT_EQ(cap.renew(), RENEW_NS);
  EXPECT_EQ(cap.threads(2), 2);

  // Idle 20 s, and a neighbour started just before this graph.
  system.advance(20, 0, 0);
  EXPECT_EQ(cap.renew(), std::nullopt);
  EXPECT_EQ(cap.threads(2), 2);
  EXPECT_EQ(cap.renew(), FRESH_NS);
  system.advance(0.03, 0.03, 0.06);
  cap.renew();
  EXPECT_EQ(cap.threads(2), 1);
}

TEST(GraphThreadCap, AGraphsCallerNeverWaitsForAReading) {
  ScriptedSystem system;
  system.set_read_seconds(0.03);
  GraphThreadCap cap = system.cap();
  // Every path an answer can take: before any reading, between renewals,
  // after a pause, with the system unreadable.
  for (int round = 0; round < 3; ++round) {
    system.set_readable(round != 2);
    for (int graph = 0; graph < 5; ++graph) {
      cap.threads(2);
      system.advance(0.1, 0.1, 0.2);
      cap.renew();
    }
    system.advance(12, 0, 0);
    cap.renew();
  }
  const GraphCounts counts = cap.counts();
  EXPECT_EQ(counts.total(), 15u);
  EXPECT_EQ(counts.answer_ns, 0u) << "the answers took the clock's time";
  EXPECT_EQ(counts.slow_answers, 0u);
  EXPECT_GT(system.reads(), 0);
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
  cap.renew();
  system.advance(0.2, 0.2, 0.4);
  cap.renew();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cap.threads(2), 1);
  system.advance(0.2, 0.4, 0.4);
  cap.renew();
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

// A sampler whose reads the test can hold: a read past `free_reads` waits
// until released.
class HeldSampler {
 public:
  explicit HeldSampler(int free_reads) : m_free_reads(free_reads) {}
  std::optional<ProcessorSample> read(pid_t thread) {
    std::unique_lock lock(m_mutex);
    if (++m_reads > m_free_reads) {
      m_held = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_released; });
    }
    lock.unlock();
    return sample_processors(thread);
  }
  bool wait_until_held() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
  }
  void release() {
    const std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  int reads() {
    const std::lock_guard lock(m_mutex);
    return m_reads;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_free_reads;
  int m_reads = 0;
  bool m_held = false;
  bool m_released = false;
};

// Graphs on many threads ask while the renewing thread is stuck in a read
// of the system: every one is answered, none waits for the read.
TEST(GraphThreadCap, ManyAskersAreAnsweredWhileTheRenewingThreadReads) {
  HeldSampler sampler(3);
  GraphThreadCap cap([&sampler](pid_t thread) { return sampler.read(thread); }, monotonic_ns);
  const GraphThreadCapRenewer renewer(cap);
  constexpr int ASKERS = 4;
  constexpr std::uint64_t ASKS_WHILE_HELD = 2000;
  std::atomic<bool> held{false};
  std::atomic<std::uint64_t> answered_while_held{0};
  std::atomic<int> out_of_range{0};
  std::atomic<bool> stop{false};
  std::vector<std::jthread> askers;
  for (int i = 0; i < ASKERS; ++i) {
    askers.emplace_back([&] {
      while (!stop.load()) {
        const int threads = cap.threads(2);
        if (threads < 1 || threads > 2) ++out_of_range;
        if (held.load()) ++answered_while_held;
        std::this_thread::yield();
      }
    });
  }
  ASSERT_TRUE(sampler.wait_until_held()) << "the renewing thread never read the system";
  held = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answered_while_held.load() < ASKS_WHILE_HELD && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::uint64_t answered = answered_while_held.load();
  const int reads = sampler.reads();
  sampler.release();
  stop = true;
  askers.clear();
  EXPECT_GE(answered, ASKS_WHILE_HELD) << "graphs waited for the renewing thread's read";
  EXPECT_EQ(reads, 4) << "one read held, none other begun meanwhile";
  EXPECT_EQ(out_of_range.load(), 0);
}

// The renewing thread reads only while graphs ask: it wakes for the first
// graph after a pause, and within 10 s of the last one it sleeps again.
TEST(GraphThreadCap, TheRenewingThreadReadsOnlyWhileGraphsAsk) {
  std::atomic<std::int64_t> now{1'000'000'000};
  std::atomic<int> reads{0};
  GraphThreadCap cap(
      [&](pid_t thread) {
        ++reads;
        return sample_processors(thread);
      },
      [&] { return now.load(); });
  const GraphThreadCapRenewer renewer(cap);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reads.load(), 0) << "no graph asked";

  cap.threads(2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reads.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(reads.load(), 2) << "the first graph after a pause woke two readings";

  // 11 s pass without a graph: at most the read under way when they
  // passed ends, then the thread sleeps.
  now += 11'000'000'000;
  const int when_idle = reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LE(reads.load(), when_idle + 1);

  const int asleep = reads.load();
  cap.threads(2);
  const auto woken = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reads.load() < asleep + 2 && std::chrono::steady_clock::now() < woken) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(reads.load(), asleep + 2) << "a graph after the pause woke the sleeping thread";
}

// The renewing thread reads the set of the thread whose graphs asked, not
// its own: a decoding thread pinned to fewer processors is capped by them.
TEST(GraphThreadCap, ReadsTheProcessorsOfTheThreadThatAsked) {
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(mine), &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "needs two processors";
  std::atomic<int> processors{0};
  GraphThreadCap cap(
      [&](pid_t thread) {
        auto sample = sample_processors(thread);
        if (sample) processors = sample->times.processors;
        return sample;
      },
      monotonic_ns);
  // The asker stays until the renewal read its set.
  std::latch asked(1);
  std::latch renewed(1);
  std::jthread asker([&] {
    const testing::PinnedCpus pinned(1);
    if (pinned.pinned()) cap.threads(2);
    asked.count_down();
    renewed.wait();
  });
  asked.wait();
  EXPECT_TRUE(cap.renew().has_value());
  renewed.count_down();
  EXPECT_EQ(processors.load(), 1);
}

}  // namespace
}  // namespace tavik::ggml_backends

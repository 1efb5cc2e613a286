#pragma once
// How many threads a ggml graph runs on beside other programs. ggml splits
// each step of a graph between its threads and waits at a barrier for all
// of them, so a thread whose processor another program keeps busy holds the
// others up at every step: a decode on two threads beside one busy
// processor is slower than on one. Before each graph ggml's CPU back end
// asks the process's cap how many of its threads to use: as many as the
// processors of the caller's set that other programs leave free, never
// more than asked nor fewer than one. The pool keeps all its threads; the
// others wait for a graph that wants them. The reading is renewed at most
// every 200 ms (a decoded token is a graph of a few milliseconds), over
// the time since the one before. After more than 2 s without a graph that
// time says what the processors did then, not now (a program that stopped
// a moment ago would keep a whole encoder, one graph of seconds, on one
// thread): the cap then reads the last 30 ms afresh before it answers.
//
// Thread contract: thread-safe; threads() holds the cap's lock while it
// reads the system. The counts are atomics, read without the lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tavik/ggml_backends/processor_times.h"

namespace tavik::ggml_backends {

// Sleeps the calling thread for `ns`.
void sleep_ns(std::int64_t ns);

// Of `processors`, the count other programs leave free (`others` of them
// busy, rounded to the nearest processor), at least 1 and at most `wanted`.
int threads_beside(int wanted, int processors, double others);

// How many graphs the cap let run on each thread count: what a benchmark
// prints beside its times, since a graph the cap gave fewer threads is
// slower for it.
struct GraphCounts {
  // Graphs on more threads count as MAX_THREADS.
  static constexpr int MAX_THREADS = 64;
  // [n]: the graphs given n threads (0 unused).
  std::array<std::uint64_t, MAX_THREADS + 1> by_threads{};
  // What the answers cost the graphs' callers: ggml asks on the decoding
  // thread, so this time is the decode's. An answer over SLOW_ANSWER_NS
  // waited for something.
  static constexpr std::uint64_t SLOW_ANSWER_NS = 1'000'000;
  std::uint64_t answer_ns = 0;
  std::uint64_t slow_answers = 0;

  // The graphs counted since `before` of the same cap.
  GraphCounts since(const GraphCounts& before) const;
  std::uint64_t total() const;
  // "1 thread: 12 graphs, 2 threads: 3400 graphs", or "no graphs".
  std::string text() const;
};

class GraphThreadCap {
 public:
  using Sampler = std::function<std::optional<ProcessorSample>()>;
  using Clock = std::function<std::int64_t()>;  // monotonic ns
  using Sleep = std::function<void(std::int64_t ns)>;
  // Reads the system through `sampler`, when `clock` says a renewal is due;
  // `sleep` waits out a fresh reading's time.
  explicit GraphThreadCap(Sampler sampler = sample_processors, Clock clock = monotonic_ns,
                          Sleep sleep = sleep_ns);

  // The threads a graph asked to run on `wanted` should use now: `wanted`
  // until there are two readings (or when the system cannot be read).
  int threads(int wanted);

  // Every answer threads() gave so far.
  GraphCounts counts() const;

 private:
  int answer(int wanted) const;
  int counted(int threads, std::int64_t asked_ns);

  Sampler m_sampler;
  Clock m_clock;
  Sleep m_sleep;
  std::mutex m_mutex;
  std::optional<std::int64_t> m_last_read_ns;
  std::optional<ProcessorSample> m_last;
  // What the last two readings left free; 0 while unknown.
  int m_free = 0;
  std::array<std::atomic<std::uint64_t>, GraphCounts::MAX_THREADS + 1> m_counts{};
  std::atomic<std::uint64_t> m_answer_ns{0};
  std::atomic<std::uint64_t> m_slow_answers{0};
};

// The process's cap's counts (the one install_graph_thread_cap() puts
// into ggml), of the graphs that asked it: ggml does not ask for a graph
// set to one thread.
GraphCounts graph_thread_counts();

// Puts the process's cap into ggml's CPU back end, once its back ends are
// loaded (load_all() does this); false when the back end has no such hook.
bool install_graph_thread_cap();

// Takes the cap out (false) or puts it back (true): benchmarks measure
// with and without it in the same run.
void set_graph_thread_cap(bool enabled);

}  // namespace tavik::ggml_backends

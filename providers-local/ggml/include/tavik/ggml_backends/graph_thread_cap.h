#pragma once
// How many threads a ggml graph runs on beside other programs. ggml splits
// each step of a graph between its threads and waits at a barrier for all
// of them, so a thread whose processor another program keeps busy holds the
// others up at every step: a decode on two threads beside one busy
// processor is slower than on one. Before each graph ggml's CPU back end
// asks the process's cap, on the decoding thread, how many of its threads
// to use: as many as the processors of the asking thread's set that other
// programs leave free, never more than asked nor fewer than one. The pool
// keeps all its threads; the others wait for a graph that wants them.
//
// The answer never waits for the system: it comes from the last reading,
// which a renewing thread of the cap's own takes every 200 ms (a decoded
// token is a graph of a few milliseconds) while graphs asked within the
// last 10 s, over the time since the one before, and which says nothing
// once older than 2 s (the graph then runs on what it asked). A live track
// decodes every few seconds, so its graphs always find a reading of the
// present. After 10 s without a graph the renewing thread sleeps until one
// asks; it then reads twice, 30 ms apart, so that what the processors did
// during the pause does not decide (a program that stopped a moment ago
// would keep a whole encoder, one graph of seconds, on one thread).
//
// Thread contract: threads() and counts() from any thread, without locks;
// renew() and renew_while_asked() from one thread at a time.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "tavik/ggml_backends/processor_times.h"

namespace tavik::ggml_backends {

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
  // Reads the system for the processors of the thread it names.
  using Sampler = std::function<std::optional<ProcessorSample>(pid_t thread)>;
  using Clock = std::function<std::int64_t()>;  // monotonic ns
  // Readings come through `sampler`, their times and the asks' from
  // `clock`. Nothing renews them until renew() or renew_while_asked() runs.
  explicit GraphThreadCap(Sampler sampler = sample_processors, Clock clock = monotonic_ns);

  // The threads a graph asked to run on `wanted` should use now: `wanted`
  // while no reading of the last 2 s says more (or when the system cannot
  // be read). Wakes the renewing thread when it sleeps.
  int threads(int wanted);

  // One renewal on the calling thread: when a graph asked within the last
  // 10 s, reads the system for the last asker's processors and, over the
  // reading before it, what they leave free. The time until the next
  // renewal is due: 200 ms, or 30 ms after a first reading or one following
  // a pause of more than 2 s; none while no graph asked lately.
  std::optional<std::int64_t> renew();

  // Renews as renew() says until `stop`, sleeping until a graph asks while
  // none does: the body of the cap's renewing thread.
  void renew_while_asked(std::stop_token stop);

  // Every answer threads() gave so far.
  GraphCounts counts() const;

 private:
  int answer(int wanted, std::int64_t now) const;
  int counted(int threads, std::int64_t asked_ns);
  bool asked_within(std::int64_t ns) const;
  void wake_renewal();

  Sampler m_sampler;
  Clock m_clock;
  // The asks, written by every graph's caller.
  std::atomic<std::int64_t> m_asked_ns{0};
  std::atomic<bool> m_asked{false};
  std::atomic<pid_t> m_asker{0};
  // The answer: what the last two readings left free (0 while unknown) and
  // when the later was taken.
  std::atomic<int> m_free{0};
  std::atomic<std::int64_t> m_free_read_ns{0};
  // The renewing thread's own.
  std::optional<ProcessorSample> m_last;
  std::int64_t m_last_read_ns = 0;
  // Where the renewing thread sleeps; a graph's caller takes the mutex only
  // to wake it after a pause, never while it reads.
  std::mutex m_wake_mutex;
  std::condition_variable_any m_wake;
  std::atomic<bool> m_sleeping{false};
  std::array<std::atomic<std::uint64_t>, GraphCounts::MAX_THREADS + 1> m_counts{};
  std::atomic<std::uint64_t> m_answer_ns{0};
  std::atomic<std::uint64_t> m_slow_answers{0};
};

// Owns the thread that renews a cap's readings ("graph-cap-renew"): it
// stops and joins it when it goes. The cap must outlive it.
class GraphThreadCapRenewer {
 public:
  explicit GraphThreadCapRenewer(GraphThreadCap& cap);
  ~GraphThreadCapRenewer();
  GraphThreadCapRenewer(const GraphThreadCapRenewer&) = delete;
  GraphThreadCapRenewer& operator=(const GraphThreadCapRenewer&) = delete;

 private:
  pid_t m_process;
  std::jthread m_thread;
};

// The process's cap's counts (the one install_graph_thread_cap() puts
// into ggml), of the graphs that asked it: ggml does not ask for a graph
// set to one thread.
GraphCounts graph_thread_counts();

// Puts the process's cap into ggml's CPU back end, once its back ends are
// loaded (load_all() does this), and starts its renewing thread, which
// stops when the process exits (the cap itself is never destroyed: ggml's
// threads may still ask while the process exits, and are then answered
// what they asked); false when the back end has no such hook.
bool install_graph_thread_cap();

// Takes the cap out (false) or puts it back (true): benchmarks measure
// with and without it in the same run.
void set_graph_thread_cap(bool enabled);

}  // namespace tavik::ggml_backends

#include "tavik/ggml_backends/graph_thread_cap.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <unistd.h>

#include "tavik/base/thread_name.h"

namespace tavik::ggml_backends {

namespace {

constexpr std::int64_t RENEW_NS = 200'000'000;
// A reading older than this describes the past; a fresh one takes
// FRESH_NS (three of /proc/stat's 10 ms ticks on a busy processor).
constexpr std::int64_t STALE_NS = 2'000'000'000;
constexpr std::int64_t FRESH_NS = 30'000'000;
// How long after the last graph the readings go on: a live track decodes
// every few seconds, and its next graph should find a reading of now.
constexpr std::int64_t ACTIVE_NS = 10'000'000'000;

// Never destroyed: ggml's threads may still ask while the process exits.
GraphThreadCap& process_cap() {
  static GraphThreadCap* const cap = new GraphThreadCap();
  return *cap;
}

// Started with the cap's hook; stops its thread when the process exits.
void start_process_renewer() { static const GraphThreadCapRenewer renewer(process_cap()); }

int ask_process_cap(int wanted, void*) { return process_cap().threads(wanted); }

pid_t this_thread_id() {
  thread_local const pid_t id = ::gettid();
  return id;
}

using SetCap = void (*)(ggml_backend_cpu_thread_cap_t, void*);

SetCap set_cap_function() {
  ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
  if (cpu == nullptr) return nullptr;
  return reinterpret_cast<SetCap>(ggml_backend_reg_get_proc_address(cpu, "ggml_backend_cpu_set_thread_cap"));
}

}  // namespace

int threads_beside(int wanted, int processors, double others) {
  const double free = static_cast<double>(processors) - std::max(others, 0.0);
  const int rounded = static_cast<int>(std::floor(free + 0.5));
  return std::clamp(rounded, 1, std::max(wanted, 1));
}

GraphCounts GraphCounts::since(const GraphCounts& before) const {
  GraphCounts out;
  for (std::size_t n = 0; n < by_threads.size(); ++n) out.by_threads[n] = by_threads[n] - before.by_threads[n];
  out.answer_ns = answer_ns - before.answer_ns;
  out.slow_answers = slow_answers - before.slow_answers;
  return out;
}

std::uint64_t GraphCounts::total() const {
  std::uint64_t sum = 0;
  for (const std::uint64_t count : by_threads) sum += count;
  return sum;
}

std::string GraphCounts::text() const {
  std::string out;
  for (std::size_t n = 1; n < by_threads.size(); ++n) {
    if (by_threads[n] == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + (n == 1 ? " thread: " : " threads: ") + std::to_string(by_threads[n]) +
           (by_threads[n] == 1 ? " graph" : " graphs");
  }
  return out.empty() ? "no graphs" : out;
}

GraphThreadCap::GraphThreadCap(Sampler sampler, Clock clock)
    : m_sampler(std::move(sampler)), m_clock(std::move(clock)) {}

int GraphThreadCap::answer(int wanted, std::int64_t now) const {
  const std::int64_t read_ns = m_free_read_ns.load(std::memory_order_acquire);
  const int free = m_free.load(std::memory_order_relaxed);
  if (free <= 0 || now - read_ns > STALE_NS) return wanted;
  return std::min(wanted, free);
}

int GraphThreadCap::counted(int threads, std::int64_t asked_ns) {
  m_counts[static_cast<std::size_t>(std::clamp(threads, 1, GraphCounts::MAX_THREADS))].fetch_add(
      1, std::memory_order_relaxed);
  const auto took = static_cast<std::uint64_t>(std::max<std::int64_t>(m_clock() - asked_ns, 0));
  m_answer_ns.fetch_add(took, std::memory_order_relaxed);
  if (took > GraphCounts::SLOW_ANSWER_NS) m_slow_answers.fetch_add(1, std::memory_order_relaxed);
  return threads;
}

GraphCounts GraphThreadCap::counts() const {
  GraphCounts out;
  for (std::size_t n = 0; n < m_counts.size(); ++n) out.by_threads[n] = m_counts[n].load(std::memory_order_relaxed);
  out.answer_ns = m_answer_ns.load(std::memory_order_relaxed);
  out.slow_answers = m_slow_answers.load(std::memory_order_relaxed);
  return out;
}

bool GraphThreadCap::asked_within(std::int64_t ns) const {
  return m_asked.load() && m_clock() - m_asked_ns.load() <= ns;
}

void GraphThreadCap::wake_renewal() {
  // Seen by the renewing thread before it sleeps, or it sees the ask: the
  // two atomics are sequentially consistent, and the mutex is free while
  // it waits.
  if (!m_sleeping.load() || !m_sleeping.exchange(false)) return;
  const std::lock_guard lock(m_wake_mutex);
  m_wake.notify_all();
}

int GraphThreadCap::threads(int wanted) {
  const std::int64_t now = m_clock();
  if (wanted <= 1) return counted(1, now);
  m_asker.store(this_thread_id(), std::memory_order_relaxed);
  m_asked_ns.store(now);
  if (!m_asked.load(std::memory_order_relaxed)) m_asked.store(true);
  wake_renewal();
  return counted(answer(wanted, now), now);
}

std::optional<std::int64_t> GraphThreadCap::renew() {
  if (!asked_within(ACTIVE_NS)) return std::nullopt;
  const std::int64_t now = m_clock();
  std::optional<ProcessorSample> sample = m_sampler(m_asker.load(std::memory_order_relaxed));
  if (!sample) return RENEW_NS;
  const bool after_pause = !m_last || now - m_last_read_ns > STALE_NS;
  if (m_last && sample->times.processors != m_last->times.processors) {
    // Another set of processors: what was free of the old one says nothing.
    m_free.store(0, std::memory_order_relaxed);
    m_free_read_ns.store(now, std::memory_order_release);
  } else if (m_last && !after_pause && sample->wall_ns > m_last->wall_ns) {
    m_free.store(threads_beside(sample->times.processors, sample->times.processors, others_busy(*m_last, *sample)),
                 std::memory_order_relaxed);
    m_free_read_ns.store(now, std::memory_order_release);
  }
  m_last = sample;
  m_last_read_ns = now;
  return after_pause ? FRESH_NS : RENEW_NS;
}

void GraphThreadCap::renew_while_asked(std::stop_token stop) {
  std::unique_lock lock(m_wake_mutex);
  while (!stop.stop_requested()) {
    lock.unlock();
    const std::optional<std::int64_t> next = renew();
    lock.lock();
    if (next) {
      m_wake.wait_for(lock, stop, std::chrono::nanoseconds(*next), [] { return false; });
      continue;
    }
    m_sleeping.store(true);
    m_wake.wait(lock, stop, [this] { return asked_within(ACTIVE_NS); });
    m_sleeping.store(false);
  }
}

GraphThreadCapRenewer::GraphThreadCapRenewer(GraphThreadCap& cap)
    : m_process(::getpid()), m_thread(base::start_named_thread("graph-cap-renew", [&cap](std::stop_token stop) {
        cap.renew_while_asked(std::move(stop));
      })) {}

GraphThreadCapRenewer::~GraphThreadCapRenewer() {
  // A child forked from this process has no such thread to stop or join.
  if (::getpid() != m_process) m_thread.detach();
}

GraphCounts graph_thread_counts() { return process_cap().counts(); }

bool install_graph_thread_cap() {
  const SetCap set_cap = set_cap_function();
  if (set_cap == nullptr) return false;
  start_process_renewer();
  set_cap(&ask_process_cap, nullptr);
  return true;
}

void set_graph_thread_cap(bool enabled) {
  const SetCap set_cap = set_cap_function();
  if (set_cap == nullptr) return;
  if (enabled) start_process_renewer();
  set_cap(enabled ? &ask_process_cap : nullptr, nullptr);
}

}  // namespace tavik::ggml_backends

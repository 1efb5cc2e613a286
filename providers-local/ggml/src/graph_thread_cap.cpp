#include "tavik/ggml_backends/graph_thread_cap.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace tavik::ggml_backends {

namespace {

constexpr std::int64_t RENEW_NS = 200'000'000;
// A reading older than this describes the past; a fresh one takes
// FRESH_NS (three of /proc/stat's 10 ms ticks on a busy processor).
constexpr std::int64_t STALE_NS = 2'000'000'000;
constexpr std::int64_t FRESH_NS = 30'000'000;

// Never destroyed: ggml's threads may still ask while the process exits.
GraphThreadCap& process_cap() {
  static GraphThreadCap* const cap = new GraphThreadCap();
  return *cap;
}

int ask_process_cap(int wanted, void*) { return process_cap().threads(wanted); }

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

void sleep_ns(std::int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

GraphThreadCap::GraphThreadCap(Sampler sampler, Clock clock, Sleep sleep)
    : m_sampler(std::move(sampler)), m_clock(std::move(clock)), m_sleep(std::move(sleep)) {}

int GraphThreadCap::answer(int wanted) const { return m_free > 0 ? std::min(wanted, m_free) : wanted; }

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

int GraphThreadCap::threads(int wanted) {
  const std::int64_t now = m_clock();
  if (wanted <= 1) return counted(1, now);
  std::lock_guard lock(m_mutex);
  if (m_last_read_ns && now - *m_last_read_ns < RENEW_NS) return counted(answer(wanted), now);
  const bool stale = m_last_read_ns && now - *m_last_read_ns > STALE_NS;
  m_last_read_ns = now;
  std::optional<ProcessorSample> sample = m_sampler();
  if (!sample) return counted(answer(wanted), now);
  if (stale && m_last) {
    m_sleep(FRESH_NS);
    if (std::optional<ProcessorSample> fresh = m_sampler()) {
      m_last = sample;
      sample = fresh;
    }
  }
  if (m_last && sample->times.processors != m_last->times.processors) {
    // Another set of processors: what was free of the old one says nothing.
    m_free = 0;
  } else if (m_last && sample->wall_ns > m_last->wall_ns) {
    m_free = threads_beside(sample->times.processors, sample->times.processors, others_busy(*m_last, *sample));
  }
  m_last = sample;
  return counted(answer(wanted), now);
}

GraphCounts graph_thread_counts() { return process_cap().counts(); }

bool install_graph_thread_cap() {
  const SetCap set_cap = set_cap_function();
  if (set_cap == nullptr) return false;
  set_cap(&ask_process_cap, nullptr);
  return true;
}

void set_graph_thread_cap(bool enabled) {
  const SetCap set_cap = set_cap_function();
  if (set_cap != nullptr) set_cap(enabled ? &ask_process_cap : nullptr, nullptr);
}

}  // namespace tavik::ggml_backends

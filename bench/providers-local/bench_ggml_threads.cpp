// What ggml's CPU threads cost a small graph (three nodes over 16k floats:
// a product, a sum and a scale, the size of a step of a token's decode),
// each graph timed alone, on the threads the process may use:
//
// - SmallGraph/<threads>: in the same round, the graph on one CPU back end
//   with no pool attached (ggml starts and joins its threads for every
//   graph: "backend_us"), on the same back end with a pool of our own
//   attached (how the worker and the Whisper engine run them:
//   "attached_us"), and on a back end made for the one graph ("fresh_us").
//   Reports each side's median time per graph and the threads it ran on.
// - CappedGraph/<threads>: the graph capped to one thread (as beside busy
//   processors) on a back end with a pool of <threads> attached, and in the
//   same round on a pool of one, with 200 µs of the caller's own work
//   between graphs (a token's sampling). Reports the process's processor
//   time per graph on each ("capped_cpu_us", "single_cpu_us"): ggml wakes
//   every thread of a pool for each graph, and those the graph does not
//   need spin a while and sleep again.

#include <benchmark/benchmark.h>
#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_inputs.h"
#include "bench_stats.h"
#include "tavik/base/processors.h"
#include "tavik/ggml_backends/cpu_threadpool.h"
#include "tavik/ggml_backends/ggml_backends.h"
#include "tavik/ggml_backends/graph_thread_cap.h"

namespace {

using tavik::bench::median;
using tavik::ggml_backends::CpuThreadpool;

constexpr std::int64_t ELEMENTS = 16 * 1024;
constexpr int GRAPHS_PER_ROUND = 200;
constexpr int FRESH_PER_ROUND = 20;

struct BackendFree {
  void operator()(ggml_backend_t backend) const { ggml_backend_free(backend); }
};
using Backend = std::unique_ptr<ggml_backend, BackendFree>;

// The graph, its tensors in a buffer of the back end.
class SmallGraph {
 public:
  explicit SmallGraph(ggml_backend_t backend) {
    ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
    m_context = ggml_init(params);
    ggml_tensor* x = ggml_new_tensor_1d(m_context, GGML_TYPE_F32, ELEMENTS);
    ggml_tensor* y = ggml_new_tensor_1d(m_context, GGML_TYPE_F32, ELEMENTS);
    ggml_tensor* out = ggml_scale(m_context, ggml_add(m_context, ggml_mul(m_context, x, y), x), 0.5f);
    m_graph = ggml_new_graph(m_context);
    ggml_build_forward_expand(m_graph, out);
    m_buffer = ggml_backend_alloc_ctx_tensors(m_context, backend);
    const std::vector<float> ones(ELEMENTS, 1.0f);
    tavik::bench::print_input_digest("graph operand", ones);
    ggml_backend_tensor_set(x, ones.data(), 0, ELEMENTS * sizeof(float));
    ggml_backend_tensor_set(y, ones.data(), 0, ELEMENTS * sizeof(float));
  }
  ~SmallGraph() {
    ggml_backend_buffer_free(m_buffer);
    ggml_free(m_context);
  }
  SmallGraph(const SmallGraph&) = delete;
  SmallGraph& operator=(const SmallGraph&) = delete;

  // Microseconds of one compute on `backend`.
  double compute_us(ggml_backend_t backend) {
    const auto start = std::chrono::steady_clock::now();
    ggml_backend_graph_compute(backend, m_graph);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  ggml_context* m_context = nullptr;
  ggml_cgraph* m_graph = nullptr;
  ggml_backend_buffer_t m_buffer = nullptr;
};

Backend cpu_backend(int threads) {
  Backend backend(ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr));
  if (!backend) return backend;
  auto* reg = ggml_backend_dev_backend_reg(ggml_backend_get_device(backend.get()));
  auto* set_threads = reinterpret_cast<ggml_backend_set_n_threads_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
  set_threads(backend.get(), threads);
  return backend;
}

void SmallGraph(benchmark::State& state) {
  tavik::ggml_backends::load_all();
  const int threads =
      tavik::ggml_backends::pool_threads(static_cast<int>(state.range(0)), tavik::base::allowed_processors());
  Backend plain = cpu_backend(threads);
  Backend attached = cpu_backend(threads);
  auto pool = CpuThreadpool::make(threads);
  if (!plain || !attached || !pool) {
    state.SkipWithError("no CPU back end");
    return;
  }
  auto* reg = ggml_backend_dev_backend_reg(ggml_backend_get_device(attached.get()));
  auto* set_pool = reinterpret_cast<decltype(ggml_backend_cpu_set_threadpool)*>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_cpu_set_threadpool"));
  set_pool(attached.get(), pool->get());
  class SmallGraph graph(plain.get());
  std::vector<double> backend_us, attached_us, fresh_us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < GRAPHS_PER_ROUND; ++i) backend_us.push_back(graph.compute_us(plain.get()));
    for (int i = 0; i < GRAPHS_PER_ROUND; ++i) attached_us.push_back(graph.compute_us(attached.get()));
    for (int i = 0; i < FRESH_PER_ROUND; ++i) {
      Backend fresh = cpu_backend(threads);
      fresh_us.push_back(graph.compute_us(fresh.get()));
    }
    state.SetIterationTime(tavik::bench::seconds_since(start));
  }
  state.counters["backend_us"] = median(backend_us);
  state.counters["attached_us"] = median(attached_us);
  state.counters["fresh_us"] = median(fresh_us);
  state.counters["threads"] = threads;
}
BENCHMARK(SmallGraph)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double process_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The process's processor time per graph of GRAPHS_PER_ROUND on `backend`.
double cpu_us_per_graph(class SmallGraph& graph, ggml_backend_t backend) {
  const double start = process_cpu_us();
  for (int i = 0; i < GRAPHS_PER_ROUND; ++i) {
    graph.compute_us(backend);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return (process_cpu_us() - start) / GRAPHS_PER_ROUND;
}

void CappedGraph(benchmark::State& state) {
  tavik::ggml_backends::load_all();
  const int threads =
      tavik::ggml_backends::pool_threads(static_cast<int>(state.range(0)), tavik::base::allowed_processors());
  Backend wide = cpu_backend(threads);
  Backend single = cpu_backend(1);
  auto wide_pool = CpuThreadpool::make(threads);
  auto single_pool = CpuThreadpool::make(1);
  if (!wide || !single || !wide_pool || !single_pool) {
    state.SkipWithError("no CPU back end");
    return;
  }
  auto* reg = ggml_backend_dev_backend_reg(ggml_backend_get_device(wide.get()));
  auto* set_pool = reinterpret_cast<decltype(ggml_backend_cpu_set_threadpool)*>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_cpu_set_threadpool"));
  auto* set_cap = reinterpret_cast<decltype(ggml_backend_cpu_set_thread_cap)*>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_cpu_set_thread_cap"));
  set_pool(wide.get(), wide_pool->get());
  set_pool(single.get(), single_pool->get());
  set_cap([](int, void*) { return 1; }, nullptr);
  class SmallGraph graph(wide.get());
  std::vector<double> capped_us, single_us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    capped_us.push_back(cpu_us_per_graph(graph, wide.get()));
    single_us.push_back(cpu_us_per_graph(graph, single.get()));
    state.SetIterationTime(tavik::bench::seconds_since(start));
  }
  tavik::ggml_backends::set_graph_thread_cap(true);
  state.counters["capped_cpu_us"] = median(capped_us);
  state.counters["single_cpu_us"] = median(single_us);
  state.counters["threads"] = threads;
}
BENCHMARK(CappedGraph)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

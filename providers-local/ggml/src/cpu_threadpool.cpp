/*
 * Builds a ggml CPU threadpool with functions looked up by name in the registered CPU back end, so
 * the code calls neither of them directly. A failed step in make() ends in a null result; an
 * object that exists therefore holds both a pool and the function that frees it.
 */
#include "tavik/ggml_backends/cpu_threadpool.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>

#include <algorithm>

#include "tavik/base/processors.h"

namespace tavik::ggml_backends {

// An absent or zero `allowed` leaves ggml's maximum as the bound. With 8 allowed, 16 wanted gives
// 8 and 0 wanted gives 1.
int pool_threads(int wanted, std::optional<unsigned> allowed) {
  int limit = GGML_MAX_N_THREADS;
  if (allowed && *allowed > 0) limit = static_cast<int>(std::min<unsigned>(*allowed, GGML_MAX_N_THREADS));
  return std::clamp(wanted, 1, limit);
}

std::unique_ptr<CpuThreadpool> CpuThreadpool::make(int threads) {
  ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
  if (cpu == nullptr) return nullptr;
  auto* make_pool = reinterpret_cast<decltype(ggml_threadpool_new)*>(
      ggml_backend_reg_get_proc_address(cpu, "ggml_threadpool_new"));
  auto* free_pool = reinterpret_cast<decltype(ggml_threadpool_free)*>(
      ggml_backend_reg_get_proc_address(cpu, "ggml_threadpool_free"));
  if (make_pool == nullptr || free_pool == nullptr) return nullptr;
  const int count = pool_threads(threads, base::allowed_processors());
  ggml_threadpool_params params = ggml_threadpool_params_default(count);
  // Waiting threads spin for a few tens of microseconds, then sleep until
  // the next graph: the program beside them keeps its processors.
  params.poll = 1;
  ggml_threadpool_t pool = make_pool(&params);
  if (pool == nullptr) return nullptr;
  return std::unique_ptr<CpuThreadpool>(new CpuThreadpool(pool, free_pool, count));
}

CpuThreadpool::~CpuThreadpool() { m_free(m_pool); }

}  // namespace tavik::ggml_backends

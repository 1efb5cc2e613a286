#pragma once
// A pool of ggml's CPU threads kept for as long as the llama context or
// Whisper decoding state it is attached to: the threads wait between graphs
// (a decoded token is a graph of its own) instead of being started and
// joined for every one. ggml's CPU back end is a loadable module, so the
// pool is made and freed through the functions it names.
//
// Thread contract: one graph at a time runs on a pool.

#include <ggml.h>

#include <memory>
#include <optional>

namespace tavik::ggml_backends {

class CpuThreadpool {
 public:
  // A pool of `threads` threads (the caller's among them), at most the
  // processors the process may run on; none when the CPU back end is not
  // loaded (load_all() not called) or the pool cannot be made.
  static std::unique_ptr<CpuThreadpool> make(int threads);
  ~CpuThreadpool();
  CpuThreadpool(const CpuThreadpool&) = delete;
  CpuThreadpool& operator=(const CpuThreadpool&) = delete;

  ggml_threadpool_t get() const { return m_pool; }
  int threads() const { return m_threads; }

 private:
  using Free = void (*)(ggml_threadpool_t);
  CpuThreadpool(ggml_threadpool_t pool, Free free, int threads) : m_pool(pool), m_free(free), m_threads(threads) {}

  ggml_threadpool_t m_pool;
  Free m_free;
  int m_threads;
};

// The threads a pool is made with for `wanted`: at least one, and never
// more than the processors the process may run on (`allowed`, from its
// affinity mask; none when unknown). A thread without a processor of its
// own holds every other up at each step of a graph.
int pool_threads(int wanted, std::optional<unsigned> allowed);

}  // namespace tavik::ggml_backends

#pragma once
// The graph thread cap's decisions beside a benchmark's times: how many of
// ggml's graphs ran on each thread count (graph_thread_cap.h). A graph the
// cap gave fewer threads than asked is slower, so a time reads only beside
// these counts. ggml asks the cap only for graphs set to more than one
// thread: a one-thread case counts none.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "tavik/ggml_backends/graph_thread_cap.h"

namespace tavik::bench {

// Counters "<prefix>graphs_<n>t" for n = 1 .. `threads` (also those of no
// graph, so that the columns of the cases line up).
inline void add_graph_counters(benchmark::State& state, const std::string& prefix,
                               const ggml_backends::GraphCounts& counts, int threads) {
  for (int n = 1; n <= std::min(threads, ggml_backends::GraphCounts::MAX_THREADS); ++n) {
    state.counters[prefix + "graphs_" + std::to_string(n) + "t"] =
        static_cast<double>(counts.by_threads[static_cast<std::size_t>(n)]);
  }
}

}  // namespace tavik::bench

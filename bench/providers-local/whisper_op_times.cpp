/*
 * Times the nodes of whisper.cpp's graphs by standing in for ggml_backend_sched_new: a scheduler
 * made through it gets on_node as its eval callback, with a running number that tells the graph
 * kind. on_node adds each node's time to one shared table, by kind and operation. time_ops(true)
 * empties the table and starts recording, time_ops(false) stops it and keeps the times for
 * timed_ops to copy out.
 */
#include "whisper_op_times.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

namespace tavik::bench {

namespace {

using Clock = std::chrono::steady_clock;

// A decoding state makes its schedulers in this order.
constexpr std::array<const char*, 4> SCHED_NAMES = {"conv", "encode", "cross", "decode"};

struct Timing {
  std::mutex mutex;
  bool on = false;
  OpTimes times;
  Clock::time_point asked;
};
Timing& timing() {
  static Timing t;
  return t;
}

// Taken modulo four for the kind, so the fifth scheduler, number 4, is "conv" again; this holds
// while each state makes exactly four.
std::atomic<unsigned> g_made{0};

// An operation with its shapes: the first two sources' and, for a matrix
// product, which is what matters, "MUL_MAT 512x2048 * 512x1500".
std::string op_key(const ggml_tensor* t) {
  const auto shape = [](const ggml_tensor* s) {
    std::string text = fmt::format("{}", s->ne[0]);
    // The second dimension is printed even when 1, and the loop ends at the first 1 after it:
    // 512x1x1x1 gives "512x1".
    for (int d = 1; d < 4 && (d < 2 || s->ne[d] > 1); ++d) text += fmt::format("x{}", s->ne[d]);
    return text;
  };
  std::string key = ggml_op_desc(t);
  if (t->src[0] != nullptr) key += " " + shape(t->src[0]);
  if (t->src[1] != nullptr) key += " * " + shape(t->src[1]);
  if (t->src[0] != nullptr) key += fmt::format(" ({})", ggml_type_name(t->src[0]->type));
  return key;
}

bool on_node(ggml_tensor* t, bool ask, void* user) {
  Timing& s = timing();
  const auto now = Clock::now();
  // Answering true makes the scheduler compute up to this node and call back, so the time between
  // the calls is this node's.
  if (ask) {
    s.asked = now;
    return true;
  }
  std::lock_guard lock(s.mutex);
  if (!s.on) return true;
  const auto index = reinterpret_cast<std::uintptr_t>(user);
  OpTime& time = s.times[SCHED_NAMES[index % SCHED_NAMES.size()]][op_key(t)];
  time.ms += std::chrono::duration<double, std::milli>(now - s.asked).count();
  ++time.count;
  return true;
}

}  // namespace

void time_ops(bool on) {
  Timing& s = timing();
  std::lock_guard lock(s.mutex);
  s.on = on;
  if (on) s.times.clear();
}

OpTimes timed_ops() {
  Timing& s = timing();
  std::lock_guard lock(s.mutex);
  return s.times;
}

}  // namespace tavik::bench

// Reached by libwhisper's calls before libggml-base's own.
extern "C" ggml_backend_sched_t ggml_backend_sched_new(ggml_backend_t* backends, ggml_backend_buffer_type_t* bufts,
                                                       int n_backends, size_t graph_size, bool parallel,
                                                       bool op_offload) {
  using Make = ggml_backend_sched_t (*)(ggml_backend_t*, ggml_backend_buffer_type_t*, int, size_t, bool, bool);
  // RTLD_NEXT finds the definition after this one; a plain call would recurse.
  static const auto real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "ggml_backend_sched_new"));
  ggml_backend_sched_t sched = real(backends, bufts, n_backends, graph_size, parallel, op_offload);
  if (sched != nullptr) {
    const std::uintptr_t index = tavik::bench::g_made.fetch_add(1);
    ggml_backend_sched_set_eval_callback(sched, tavik::bench::on_node, reinterpret_cast<void*>(index));
  }
  return sched;
}

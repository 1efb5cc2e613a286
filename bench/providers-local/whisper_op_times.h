#pragma once
// The time of each of ggml's operations in whisper.cpp's graphs, one by
// one: every scheduler whisper.cpp makes is given an evaluation callback
// that asks to see every node, so the scheduler computes the nodes one at
// a time and the callback times each. whisper.cpp keeps its schedulers to
// itself; this benchmark's executable provides ggml_backend_sched_new,
// which the library's calls reach first, and sets the callback on the
// scheduler the real function made. Computing node by node adds a wake of
// the threads per node, so the sum exceeds a graph's own time; the split
// and each operation's 1 ÷ 2 thread ratio are what it tells.
//
// Thread contract: one decode at a time.

#include <cstdint>
#include <map>
#include <string>

namespace tavik::bench {

struct OpTime {
  double ms = 0;
  std::uint64_t count = 0;
};

// By the scheduler's order of making in its decoding state ("conv",
// "encode", "cross", "decode"), then by the operation and its shapes.
using OpTimes = std::map<std::string, std::map<std::string, OpTime>>;

// Starts timing (clearing what was timed) or stops it.
void time_ops(bool on);
// What was timed since time_ops(true).
OpTimes timed_ops();

}  // namespace tavik::bench

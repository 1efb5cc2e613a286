// What the heap's bounds cost a live Whisper decode. Each live decode makes
// whisper.cpp build a padding buffer of its window plus 30 s of floats
// (2.6 MB for a 10 s window) and free it again; whether that buffer comes
// back from the heap or is mapped and unmapped afresh every call shows as
// the page faults and time of each call.
//
// Each setting runs in a child process of its own, since the allocator's
// thresholds are the whole process's:
//
//   defaults  glibc's own thresholds (the anchor);
//   bounded   the bounds the app sets at start-up (platform/heap_release.h).
//
// For each: the padding buffer alone (a (window + 30 s) float vector zeroed
// and freed, as whisper_pcm_to_mel does every call), median of 200 calls;
// and live decodes of a 10 s window of speech on the generated base-size
// model with two threads (WhisperModel::run_segments, as the live engine
// calls it), median of 15 calls after a warm-up. Faults are the process's
// minor page faults (getrusage) across the call.
//
// The benchmarks' own model (about 150 MB, bench_inputs.h) is generated on
// the first run; its digest and the audio's are printed (bench/README.md).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "bench_stats.h"
#include "tavik/platform/heap_release.h"
#include "tavik/providers_local/whisper_model.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RATE = 16000;
constexpr int WINDOW_SECONDS = 10;
constexpr int PADDING_SECONDS = 30;
constexpr int BUFFER_CALLS = 200;
constexpr int DECODE_CALLS = 15;

const char* const SPEECH =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan.";

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

struct CallCost {
  double faults = 0;
  double micros = 0;
};

// The median faults and time of `calls` runs of `call`.
template <typename Call>
CallCost measure(int calls, Call&& call) {
  std::vector<double> faults;
  std::vector<double> micros;
  for (int i = 0; i < calls; ++i) {
    const long before = minor_faults();
    const auto start = Clock::now();
    call();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    faults.push_back(static_cast<double>(minor_faults() - before));
  }
  return {tavik::bench::median(faults), tavik::bench::median(micros)};
}

// What whisper_pcm_to_mel does with its input every call.
void padding_buffer(const std::vector<float>& window) {
  std::vector<float> padded;
  padded.resize(window.size() + PADDING_SECONDS * RATE + 400);
  std::copy(window.begin(), window.end(), padded.begin());
  asm volatile("" : : "r"(padded.data()) : "memory");
}

int run_setting(const char* name, bool bounded) {
  if (bounded) tavik::platform::bound_free_heap();
  const std::vector<float> window = tavik::providers_local_testing::spoken(SPEECH, WINDOW_SECONDS * 1000);
  tavik::bench::print_input_digest("speech window", window);
  const CallCost buffer = measure(BUFFER_CALLS, [&] { padding_buffer(window); });

  auto model = tavik::providers_local::load_whisper_model(tavik::bench::whisper_model(), 2, std::nullopt, "en");
  if (!model) {
    std::printf("LiveDecodeHeap %s: %s\n", name, model.error().c_str());
    return 1;
  }
  const auto decode = [&] { (void)(*model)->run_segments(window, [] { return false; }); };
  decode();  // the decoding state and ggml's buffers are made once
  const CallCost decodes = measure(DECODE_CALLS, decode);
  std::printf(
      "LiveDecodeHeap %-8s padding buffer (%.1f MB): %4.0f faults, %7.1f us a call; live decode (%d s window): "
      "%4.0f faults, %6.1f ms a call\n",
      name, static_cast<double>((window.size() + PADDING_SECONDS * RATE) * sizeof(float)) / 1e6, buffer.faults,
      buffer.micros, WINDOW_SECONDS, decodes.faults, decodes.micros / 1000.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  (void)tavik::bench::whisper_model();
  int status = 0;
  for (const auto& [name, bounded] : {std::pair{"defaults", false}, std::pair{"bounded", true}}) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) ::_exit(run_setting(name, bounded));
    int child_status = 0;
    ::waitpid(child, &child_status, 0);
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) status = 1;
  }
  return status;
}

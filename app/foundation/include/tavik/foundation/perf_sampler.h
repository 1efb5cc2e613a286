#pragma once
// Two background threads that write periodic diagnostic lines into the
// daily log, so that a log a user sends in shows how loaded the machine was
// while a meeting was recorded. Both only read and log.
//
// - The perf sampler ("tavik-perf"): while a recording runs, once per
//   interval, one INFO line under the target "perf" with the machine's
//   memory, swap and load, this process's memory and processor share, the
//   five processes using the most memory (named only by a salted hash of
//   their names, which changes from run to run) and the live recognition's
//   figures.
// - The telemetry log ("tavik-telemetry-log"): every 15 s, while the log
//   takes INFO lines, "cpu=<cpu>% rss=<MB> MB threads=?" under the target
//   "telemetry".
//
// Sizes in MB are 2^20 bytes. On Linux the figures come from /proc.
//
// Thread contract: the handles are owned by the application's set-up and
// stop their threads when dropped; perf_line and the hash from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavik::foundation {

struct TopProcess {
  std::string id;  // "p" and 8 lowercase hexadecimal digits
  std::uint64_t memory_mb = 0;
  float cpu_percent = 0;
};

// The live recognition's figures as the perf line prints them.
struct LiveAsrFigures {
  std::uint64_t decode_ms = 0;
  std::uint64_t wait_ms = 0;
  std::uint64_t window_ms = 0;
  std::uint64_t backlog_ms = 0;
  std::uint64_t backlog_max_ms = 0;
  std::uint64_t decodes = 0;
  std::uint64_t hop_ms = 0;
  std::uint64_t rho_x100 = 0;
  bool floor = false;
};

struct PerfSample {
  std::uint64_t mem_used_mb = 0;
  std::uint64_t mem_total_mb = 0;
  std::uint64_t mem_avail_mb = 0;
  std::uint64_t swap_used_mb = 0;
  std::uint64_t swap_total_mb = 0;
  double load_1m = 0;
  std::uint64_t self_mb = 0;
  float self_cpu = 0;
  std::vector<TopProcess> top;  // at most 5
  std::optional<LiveAsrFigures> asr;
};

// "mem=.../...MB avail=...MB swap=.../...MB load=0.00 self=...MB/0.0%",
// then " top=[...]" when there are top processes and " whisper=[...]"
// when live recognition has decoded.
std::string perf_line(const PerfSample& sample);

// The run's salt: wall-clock nanoseconds since 1970 (0 before) XOR the
// process id shifted left by 32 bits.
std::uint64_t perf_run_salt(std::uint64_t wall_ns, std::uint32_t pid);
// SipHash-1-3 (zero key) of the salt's 8 little-endian bytes, the name's
// UTF-8 bytes (invalid sequences replaced) and one 0xFF byte; the low 32
// bits as "p%08x".
std::string process_hash_id(std::uint64_t run_salt, std::string_view process_name);

// The perf sampler's thread; dropping the handle stops it within 250 ms.
class PerfSampler {
 public:
  PerfSampler() = default;
  PerfSampler(PerfSampler&&) noexcept = default;
  PerfSampler& operator=(PerfSampler&&) noexcept = default;
  ~PerfSampler();

  // Set to end the thread (at most 250 ms later, or after the pass it is in).
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return m_stop; }

 private:
  friend PerfSampler start_perf_sampler(std::uint32_t, std::function<bool()>,
                                        std::function<std::optional<LiveAsrFigures>()>);
  std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
  std::jthread m_thread;
};

// Starts "tavik-perf": one sample every `interval_seconds` while
// `recording_active` says a recording runs. `asr` gives the live
// recognition's figures (none before the first decode); empty: never. A
// thread that cannot start is silently absent (the flag is still there).
PerfSampler start_perf_sampler(std::uint32_t interval_seconds, std::function<bool()> recording_active,
                               std::function<std::optional<LiveAsrFigures>()> asr = {});

// The telemetry log line of one process sample.
std::string telemetry_log_line(float cpu_pct, float rss_mb, std::optional<std::uint32_t> threads);

// The telemetry log's thread; dropping the handle stops it.
class TelemetryLog {
 public:
  TelemetryLog() = default;
  TelemetryLog(TelemetryLog&&) noexcept = default;
  TelemetryLog& operator=(TelemetryLog&&) noexcept = default;

 private:
  friend TelemetryLog start_telemetry_thread(std::chrono::milliseconds);
  std::jthread m_thread;
};

// Starts "tavik-telemetry-log" (every 15 s; tests shorten the period). A
// thread that cannot start is silently absent.
TelemetryLog start_telemetry_thread(std::chrono::milliseconds period = std::chrono::seconds(15));

}  // namespace tavik::foundation

/*
 * Logs resource figures from two background threads, one for the whole machine and its largest
 * processes, the other for whatever ProcSampler reports. Sampling and waiting happen on those
 * threads, while the text of each line is built by functions that take plain values. The perf
 * thread polls an atomic flag between short sleeps and samples only while recording is active; the
 * telemetry thread waits on a stop token. When a thread cannot be started, the caller still gets
 * an object, just one that logs nothing.
 */
#include "tavik/foundation/perf_sampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "proc_view.h"
#include "tavik/base/log.h"
#include "tavik/base/siphash.h"
#include "tavik/base/thread_name.h"
#include "tavik/base/utf8.h"
#include "tavik/platform/process.h"
#include "tavik/recorder_services/proc_sampler.h"

namespace tavik::foundation {
namespace {

constexpr const char* PERF_TARGET = "perf";
constexpr const char* TELEMETRY_TARGET = "telemetry";
// The perf thread sleeps in pieces of this length, so a raised stop flag is seen within about a
// quarter second instead of after a whole interval.
constexpr auto SLICE = std::chrono::milliseconds(250);
constexpr std::size_t TOP_COUNT = 5;

// Rounds down: 1572864 bytes give 1, and less than 1048576 bytes give 0.
std::uint64_t mb(std::uint64_t bytes) { return bytes >> 20; }

std::uint64_t wall_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value.
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Needs the same view on each call, because CPU shares are measured from that view's previous
// refresh.
PerfSample take_sample(ProcView& view, std::uint64_t salt, std::uint32_t own_pid,
                       const std::function<std::optional<LiveAsrFigures>()>& asr) {
  PerfSample sample;
  const MemoryFigures memory = view.memory();
  view.refresh_processes();
  sample.mem_total_mb = mb(memory.total_bytes);
  sample.mem_avail_mb = mb(memory.available_bytes);
  // The guard keeps the unsigned subtraction from wrapping. Bytes are subtracted before rounding,
  // so the result can be one off the printed figures: 10.5 MB total and 4.75 MB available give 5
  // used, not 10 - 4 = 6.
  sample.mem_used_mb =
      mb(memory.total_bytes > memory.available_bytes ? memory.total_bytes - memory.available_bytes : 0);
  sample.swap_total_mb = mb(memory.swap_total_bytes);
  sample.swap_used_mb =
      mb(memory.swap_total_bytes > memory.swap_free_bytes ? memory.swap_total_bytes - memory.swap_free_bytes : 0);
  sample.load_1m = view.load_1m();
  const auto& processes = view.processes();
  const auto self =
      std::find_if(processes.begin(), processes.end(), [&](const ProcessFigures& p) { return p.pid == own_pid; });
  if (self != processes.end()) {
    sample.self_mb = mb(self->rss_bytes);
    sample.self_cpu = self->cpu_percent;
  }
  // These pointers lead into the view's table and hold until its next refresh. Sorting them leaves
  // the table itself in process id order.
  std::vector<const ProcessFigures*> by_memory;
  by_memory.reserve(processes.size());
  for (const ProcessFigures& p : processes) by_memory.push_back(&p);
  // Stable, so processes with equal memory stay in process id order.
  std::stable_sort(by_memory.begin(), by_memory.end(),
                   [](const ProcessFigures* a, const ProcessFigures* b) { return a->rss_bytes > b->rss_bytes; });
  for (std::size_t i = 0; i < by_memory.size() && i < TOP_COUNT; ++i) {
    sample.top.push_back(
        TopProcess{process_hash_id(salt, by_memory[i]->name), mb(by_memory[i]->rss_bytes), by_memory[i]->cpu_percent});
  }
  if (asr) {
    // Figures without a single decode are dropped, which leaves the whisper part out of the line.
    if (auto figures = asr(); figures && figures->decodes != 0) sample.asr = *figures;
  }
  return sample;
}

void perf_sampler_loop(std::uint32_t interval_seconds, const std::function<bool()>& recording_active,
                       const std::function<std::optional<LiveAsrFigures>()>& asr, const std::atomic<bool>& stop) {
  const std::uint32_t pid = platform::current_process_id();
  // Made once per thread, so a process name keeps the same id in each line of a run.
  const std::uint64_t salt = perf_run_salt(wall_ns(), pid);
  ProcView view;
  // Stores the first tick counts; without them each CPU share in the first sample would be 0.
  view.refresh_processes();
  // The first figures in the loop then cover a measurable span.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Four slices make a second, so 30 seconds give 120 slices. An interval of 0 still gets one
  // slice, which keeps the loop from spinning.
  const std::uint64_t slices = std::max<std::uint64_t>(1, std::uint64_t{interval_seconds} * 4);
  while (!stop.load()) {
    // While this is false the view is not refreshed, so the first sample afterwards averages CPU
    // over the whole pause.
    if (recording_active && recording_active()) {
      const PerfSample sample = take_sample(view, salt, pid, asr);
      if (base::log_enabled(base::LogLevel::Info)) TAVIK_LOG_INFO(PERF_TARGET, "{}", perf_line(sample));
    }
    for (std::uint64_t i = 0; i < slices && !stop.load(); ++i) std::this_thread::sleep_for(SLICE);
  }
}

}  // namespace

std::string perf_line(const PerfSample& s) {
  std::string line =
      fmt::format("mem={}/{}MB avail={}MB swap={}/{}MB load={:.2f} self={}MB/{:.1f}%", s.mem_used_mb, s.mem_total_mb,
                  s.mem_avail_mb, s.swap_used_mb, s.swap_total_mb, s.load_1m, s.self_mb, s.self_cpu);
  if (!s.top.empty()) {
    line += " top=[";
    for (std::size_t i = 0; i < s.top.size(); ++i) {
      if (i > 0) line += ", ";
      line += fmt::format("{} {}MB/{:.0f}%", s.top[i].id, s.top[i].memory_mb, s.top[i].cpu_percent);
    }
    line += "]";
  }
  if (s.asr) {
    const LiveAsrFigures& a = *s.asr;
    // rho_x100 holds hundredths: 85 prints as 0.85.
    line += fmt::format(" whisper=[decode:{}ms wait:{}ms win:{}ms backlog:{}ms(max {}) n:{} hop:{}ms rho:{:.2f}",
                        a.decode_ms, a.wait_ms, a.window_ms, a.backlog_ms, a.backlog_max_ms, a.decodes, a.hop_ms,
                        static_cast<double>(a.rho_x100) / 100.0);
    if (a.floor) line += " FLOOR";
    line += "]";
  }
  return line;
}

std::uint64_t perf_run_salt(std::uint64_t wall_ns_value, std::uint32_t pid) {
  // The process id goes into the upper half, so two runs that read the same time still get
  // different salts.
  return wall_ns_value ^ (static_cast<std::uint64_t>(pid) << 32);
}

std::string process_hash_id(std::uint64_t run_salt, std::string_view process_name) {
  base::SipHasher13 hasher(0, 0);
  std::uint8_t salt_bytes[8];
  // Lowest byte first whatever the machine's byte order, so equal inputs give equal ids
  // everywhere.
  for (int i = 0; i < 8; ++i) salt_bytes[i] = static_cast<std::uint8_t>(run_salt >> (8 * i));
  hasher.write(std::span<const std::uint8_t>(salt_bytes, 8));
  if (base::is_valid_utf8(process_name)) {
    hasher.write(process_name);
  } else {
    hasher.write(base::utf8_lossy(process_name));
  }
  hasher.write_u8(0xFF);
  // Keeps the low 32 bits, always printed as eight digits. Two names can, rarely, share an id.
  return fmt::format("p{:08x}", static_cast<std::uint32_t>(hasher.finish()));
}

PerfSampler::~PerfSampler() {
  // Raised before the members are destroyed, so the flag is already up when m_thread goes.
  if (m_stop) m_stop->store(true);
}

PerfSampler start_perf_sampler(std::uint32_t interval_seconds, std::function<bool()> recording_active,
                               std::function<std::optional<LiveAsrFigures>()> asr) {
  PerfSampler sampler;
  try {
    // The thread gets its own copy of the m_stop handle and owns both callbacks, so it needs
    // nothing from the local sampler. The callbacks run on that thread.
    sampler.m_thread = base::start_named_thread(
        "tavik-perf",
        [stop = sampler.m_stop, interval_seconds, recording_active = std::move(recording_active),
         asr = std::move(asr)](std::stop_token) { perf_sampler_loop(interval_seconds, recording_active, asr, *stop); });
  } catch (const std::system_error&) {
    // Without the thread there are no perf lines; nothing depends on them.
  }
  return sampler;
}

std::string telemetry_log_line(float cpu_pct, float rss_mb, std::optional<std::uint32_t> threads) {
  std::uint64_t rss = 0;
  const double rounded = std::round(static_cast<double>(rss_mb));
  // Converting a double outside the integer's range is undefined, so the limits are tested first.
  // Negative values and NaN fail both tests and print as 0.
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    rss = std::numeric_limits<std::uint64_t>::max();
  } else if (rounded > 0) {
    rss = static_cast<std::uint64_t>(rounded);
  }
  return fmt::format("cpu={:.1f}% rss={} MB threads={}", cpu_pct, rss,
                     threads ? std::to_string(*threads) : std::string("?"));
}

TelemetryLog start_telemetry_thread(std::chrono::milliseconds period) {
  TelemetryLog log;
  try {
    log.m_thread = base::start_named_thread("tavik-telemetry-log", [period](std::stop_token stop) {
      if (base::log_enabled(base::LogLevel::Info)) {
        TAVIK_LOG_INFO(TELEMETRY_TARGET, "telemetry: starting sampler every {}s",
                       std::chrono::duration_cast<std::chrono::seconds>(period).count());
      }
      recorder_services::ProcSampler sampler;
      std::mutex mutex;
      std::condition_variable_any wake;
      while (!stop.stop_requested()) {
        {
          std::unique_lock lock(mutex);
          // The predicate is always false, so a stray wakeup does not end the wait early, and the
          // result is false for timeout and stop alike; hence the separate stop test. Waiting
          // comes first, so the first sample is one period after the start.
          if (wake.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) break;
        }
        // Samples are skipped while INFO is off, so the next one covers the
        // whole stretch.
        if (!base::log_enabled(base::LogLevel::Info)) continue;
        const auto stats = sampler.sample();
        TAVIK_LOG_INFO(TELEMETRY_TARGET, "{}", telemetry_log_line(stats.cpu_pct, stats.rss_mb, stats.threads));
      }
    });
  } catch (const std::system_error&) {
    // Without the thread there are no telemetry lines; nothing depends on them.
  }
  return log;
}

}  // namespace tavik::foundation

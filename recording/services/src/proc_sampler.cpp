#include "tavik/recorder_services/proc_sampler.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

#include "log_targets.h"
#include "service_thread.h"
#include "tavik/base/log.h"
#include "tavik/base/small_file.h"
#include "tavik/recorder_services/wall_clock.h"

namespace tavik::recorder_services {
namespace {

std::optional<std::uint64_t> proc_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The white-space separated fields of a text, from `first` on (0-based).
std::optional<std::string_view> field_at(std::string_view text, int wanted) {
  int index = 0;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    text = text.substr(start);
    const std::size_t end = text.find_first_of(" \n");
    if (index == wanted) return text.substr(0, end);
    if (end == std::string_view::npos) break;
    text = text.substr(end);
    ++index;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> own_cpu_time_ns() {
  static const long TICKS_PER_SECOND = sysconf(_SC_CLK_TCK);
  if (TICKS_PER_SECOND <= 0) return std::nullopt;
  const auto text = base::read_small_file("/proc/self/stat");
  if (!text) return std::nullopt;
  const auto ticks = parse_stat_cpu_ticks(*text);
  if (!ticks) return std::nullopt;
  return *ticks * (1'000'000'000ULL / static_cast<std::uint64_t>(TICKS_PER_SECOND));
}

std::optional<std::uint64_t> own_rss_bytes() {
  static const long PAGE_BYTES = sysconf(_SC_PAGESIZE);
  if (PAGE_BYTES <= 0) return std::nullopt;
  const auto text = base::read_small_file("/proc/self/statm");
  if (!text) return std::nullopt;
  const auto pages = parse_statm_resident_pages(*text);
  if (!pages) return std::nullopt;
  return *pages * static_cast<std::uint64_t>(PAGE_BYTES);
}

// The sampler thread: a record every period and a last one at stop.
std::move_only_function<void(std::stop_token)> sampler_body(JsonlSinkHandle telemetry, std::chrono::milliseconds period,
                                                            ProcReaders readers) {
  return [telemetry = std::move(telemetry), period, readers = std::move(readers)](std::stop_token stop) mutable {
    ProcSampler sampler(std::move(readers));
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
      {
        // Wakes when the period is over or at once when stop is asked.
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, period, [] { return false; });
      }
      const bool last = stop.stop_requested();
      const ProcStats stats = sampler.sample();
      if (telemetry && telemetry->enabled()) {
        send_jsonl_line(*telemetry, telemetry_record(now_unix_ms(), telemetry_events::Proc{stats}));
      }
      if (last) break;
    }
    // The thread's hold on the sink ends here, so the sink can close
    // once the recorder lets go of it too.
    telemetry.reset();
  };
}

}  // namespace

std::optional<std::uint64_t> parse_stat_cpu_ticks(std::string_view stat_text) {
  const std::size_t close = stat_text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After the name come the state (field 3 of the file) and the others;
  // user time is field 14 and system time field 15.
  const std::string_view rest = stat_text.substr(close + 1);
  const auto user = field_at(rest, 11);
  const auto system = field_at(rest, 12);
  if (!user || !system) return std::nullopt;
  const auto user_ticks = proc_number(*user);
  const auto system_ticks = proc_number(*system);
  if (!user_ticks || !system_ticks) return std::nullopt;
  return *user_ticks + *system_ticks;
}

std::optional<std::uint64_t> parse_statm_resident_pages(std::string_view statm_text) {
  const auto resident = field_at(statm_text, 1);
  if (!resident) return std::nullopt;
  return proc_number(*resident);
}

ProcReaders own_process_readers() {
  return ProcReaders{own_cpu_time_ns, own_rss_bytes, [] { return std::chrono::steady_clock::now(); }};
}

ProcSampler::ProcSampler() : ProcSampler(own_process_readers()) {}

ProcSampler::ProcSampler(ProcReaders readers)
    : m_readers(std::move(readers)), m_cpu_time_ns(m_readers.cpu_time_ns()), m_last_sample(m_readers.now()) {}

ProcStats ProcSampler::sample() {
  ProcStats stats;
  const auto now = m_readers.now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_last_sample).count();
  const std::uint64_t elapsed_ns = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 1;
  m_last_sample = now;

  const auto rss = m_readers.rss_bytes();
  stats.rss_mb = rss ? static_cast<float>(static_cast<double>(*rss) / 1048576.0) : 0.0F;

  const auto total = m_readers.cpu_time_ns();
  if (total && m_cpu_time_ns) {
    const std::uint64_t used = *total > *m_cpu_time_ns ? *total - *m_cpu_time_ns : 0;
    stats.cpu_pct =
        static_cast<float>(std::round(1000.0 * static_cast<double>(used) / static_cast<double>(elapsed_ns)) / 10.0);
  }
  m_cpu_time_ns = total;
  return stats;
}

std::unique_ptr<RecordingService> spawn_proc_sampler(JsonlSinkHandle telemetry, std::chrono::milliseconds period,
                                                     ProcReaders readers) {
  try {
    return start_service_thread(PROC_SAMPLER_THREAD, "the process sampler", log_target::RECORDER,
                                sampler_body(std::move(telemetry), period, std::move(readers)));
  } catch (const std::system_error&) {
    // Without the thread the recording goes on without proc records.
    return nullptr;
  }
}

}  // namespace tavik::recorder_services

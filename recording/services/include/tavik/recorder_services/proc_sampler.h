#pragma once
// How much processor time and memory this process uses. ProcSampler takes
// one sample at a time: the processor share since the previous sample (or
// since the sampler was made) and the resident memory now. The recording's
// sampler thread writes one sample to telemetry.jsonl every 5 s and a last
// one at stop; the application's periodic resource line uses the same
// sampler.
//
// On Linux the process's processor time is the sum of its user and system
// times in /proc/self/stat and its resident memory the resident pages of
// /proc/self/statm.
//
// Thread contract: a ProcSampler belongs to one thread; the readers may be
// replaced for tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "tavik/recorder_services/jsonl_sink.h"
#include "tavik/recorder_services/recording_service.h"
#include "tavik/recorder_services/telemetry_record.h"

namespace tavik::recorder_services {

inline constexpr const char* PROC_SAMPLER_THREAD = "tavik-proc-sampler";
inline constexpr std::chrono::seconds PROC_SAMPLE_PERIOD{5};

// Where a sampler reads its figures; each reader gives nothing when the
// figure cannot be read.
struct ProcReaders {
  // The process's total processor time (user plus system), nanoseconds.
  std::function<std::optional<std::uint64_t>()> cpu_time_ns;
  // The process's resident memory, bytes.
  std::function<std::optional<std::uint64_t>()> rss_bytes;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The readers of this process's /proc files and the steady clock.
ProcReaders own_process_readers();

// User plus system time of a /proc/<pid>/stat text, in clock ticks (the
// command name in parentheses may hold spaces and parentheses).
std::optional<std::uint64_t> parse_stat_cpu_ticks(std::string_view stat_text);
// The resident page count of a /proc/<pid>/statm text.
std::optional<std::uint64_t> parse_statm_resident_pages(std::string_view statm_text);

class ProcSampler {
 public:
  ProcSampler();
  explicit ProcSampler(ProcReaders readers);

  // The share of one processor used since the previous sample, in percent
  // with one decimal (two busy cores make 200.0; 0 when the processor time
  // could not be read now or before), and the resident memory in MiB.
  // threads is always absent and thread_cpu empty.
  ProcStats sample();

 private:
  ProcReaders m_readers;
  std::optional<std::uint64_t> m_cpu_time_ns;
  std::chrono::steady_clock::time_point m_last_sample;
};

// Starts the recording's sampler thread: every `period` one proc record on
// `telemetry`, and a last one when the returned service is stopped (before
// the recorder writes the end record). Nothing when the thread cannot be
// started: the recording then goes on without proc records.
std::unique_ptr<RecordingService> spawn_proc_sampler(JsonlSinkHandle telemetry,
                                                     std::chrono::milliseconds period = PROC_SAMPLE_PERIOD,
                                                     ProcReaders readers = own_process_readers());

}  // namespace tavik::recorder_services

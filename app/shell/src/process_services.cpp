/*
 * Describes a starting process in text and feeds the telemetry. The compositor line and the
 * drawing decision read the WebKit switches through one parser, so they agree on what counts as
 * switched on. start_perf_log gives the sampler two questions to ask: the caller's, whether a
 * recording runs, and live_asr_figures, which reads the process-wide speech counters.
 * RecordingActivity answers the first kind of question from a source that can be bound or taken
 * away under a mutex.
 */
#include "tavik/shell/process_services.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/build_revision.h"
#include "tavik/foundation/version.h"
#include "tavik/providers_local/live_asr_stats.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/shell/setup_hook.h"

namespace tavik::shell {

namespace {

// The log text in start_perf_log spells out "every 10s", so a change here needs one there.
constexpr std::uint32_t PERF_INTERVAL_S = 10;

// Folds only A to Z, whatever the locale; bytes of other letters must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Null, which getenv gives for an unset variable, counts as off. "1", "true" and "TRUE" switch on;
// "0" and "yes" do not.
bool webkit_switch_on(const char* value) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  return text == "1" || equals_ignoring_ascii_case(text, "true");
}

bool web_view_draws_without_compositing(const char* disable_compositing) {
  return webkit_switch_on(disable_compositing);
}

// Compositing is tested first: with both switches on, the line names compositing and leaves dmabuf
// out.
std::string compositor_line(const char* disable_dmabuf, const char* disable_compositing) {
  std::string line = "[startup] webkit compositor: ";
  if (web_view_draws_without_compositing(disable_compositing)) return line + "software (compositing disabled)";
  if (webkit_switch_on(disable_dmabuf)) return line + "software (dmabuf disabled, GBM fallback off)";
  return line + "hardware (dmabuf/GBM, WebKit-default)";
}

void announce_process_identity() {
  // Looked up once here, so every heartbeat of this run names the same host.
  (void)recorder_services::cached_host_name();
  // A diagnostic for a standard error that was redirected (a log, a test): a
  // windowed program has none otherwise. On a terminal it would stand
  // before every start's own words, such as a second start's one line.
  if (::isatty(STDERR_FILENO) != 0) return;
  const std::string line =
      compositor_line(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"));
  std::fprintf(stderr, "%s\n", line.c_str());
}

bool RecordingActivity::active() const {
  // Held while asking, so an unbind waits for a question under way.
  std::lock_guard lock(m_mutex);
  // No bound source reads as no recording. The source runs with the lock held, so a slow one also
  // delays bind.
  return m_source && m_source();
}

// Binding an empty function unbinds.
void RecordingActivity::bind(std::function<bool()> source) {
  std::lock_guard lock(m_mutex);
  m_source = std::move(source);
}

// Gives nothing until the first decode, so that a run without live speech is not reported as one
// with zero delays. The loads are relaxed and separate: figures of one answer may stem from
// neighbouring decodes, so don't derive exact relations between them.
std::optional<foundation::LiveAsrFigures> live_asr_figures() {
  const providers_local::LiveAsrStats& stats = providers_local::live_asr_stats();
  const std::uint64_t decodes = stats.decodes.load(std::memory_order_relaxed);
  if (decodes == 0) return std::nullopt;
  foundation::LiveAsrFigures figures;
  figures.decode_ms = stats.decode_ms.load(std::memory_order_relaxed);
  figures.wait_ms = stats.wait_ms.load(std::memory_order_relaxed);
  figures.window_ms = stats.window_ms.load(std::memory_order_relaxed);
  figures.backlog_ms = stats.backlog_ms.load(std::memory_order_relaxed);
  figures.backlog_max_ms = stats.backlog_max_ms.load(std::memory_order_relaxed);
  figures.decodes = decodes;
  figures.hop_ms = stats.hop_ms.load(std::memory_order_relaxed);
  figures.rho_x100 = stats.rho.load(std::memory_order_relaxed);
  figures.floor = stats.falling_behind.load(std::memory_order_relaxed) != 0;
  return figures;
}

// Half the cores go to each budget, with live threads kept between 1 and 6. 16 cores give 6 live
// threads and a finalize budget of 8; 1 core halves to 0 and both are raised to 1, as they are for
// a count of 0.
std::vector<std::string> startup_banner(unsigned cores, std::string_view arch, bool laptop,
                                        std::string_view whisper_backend) {
  const unsigned live_threads = std::clamp(cores / 2, 1u, 6u);
  const unsigned finalize_budget = std::max(1u, cores / 2);
  return {"=== tavik telemetry ===",
          fmt::format("platform: os=linux arch={} cores={} form_factor={} whisper_backend={}", arch, cores,
                      laptop ? "laptop" : "desktop", whisper_backend),
          fmt::format("version: {} sha: {}", foundation::APP_VERSION, foundation::APP_BUILD_SHA),
          fmt::format("asr caps: live_whisper_threads={} finalize_cpu_budget={} finalize_whisper_threads<=8",
                      live_threads, finalize_budget)};
}

std::optional<foundation::PerfSampler> start_perf_log(bool verbose, std::function<bool()> recording_active) {
  if (!verbose) return std::nullopt;
  auto sampler = foundation::start_perf_sampler(PERF_INTERVAL_S, std::move(recording_active), live_asr_figures);
  TAVIK_LOG_INFO(log_target::TAVIK_APP,
                 "perf sampler: started (every 10s while recording; salted-hash process ids; whisper rtf/backlog)");
  return sampler;
}

// The hook stores the log in a shared holder, because a std::function can be copied and its copies
// must keep the same log. The log lives until the last copy of the hook is gone, or until the hook
// runs again and replaces it.
void add_telemetry_log(SetupHooks& hooks) {
  auto log = std::make_shared<foundation::TelemetryLog>();
  hooks.start_telemetry = [log] { *log = foundation::start_telemetry_thread(); };
}

}  // namespace tavik::shell

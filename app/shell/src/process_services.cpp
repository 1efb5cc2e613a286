#include "tavik/shell/process_services.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tavik/base/log.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/shell/setup_hook.h"

namespace tavik::shell {

namespace {

constexpr const char* TARGET = "tavik_app";
constexpr std::uint32_t PERF_INTERVAL_S = 10;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool webkit_switch_on(const char* value) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  return text == "1" || equals_ignoring_ascii_case(text, "true");
}

std::string compositor_line(const char* disable_dmabuf, const char* disable_compositing) {
  std::string line = "[startup] webkit compositor: ";
  if (webkit_switch_on(disable_compositing)) return line + "software (compositing disabled)";
  if (webkit_switch_on(disable_dmabuf)) return line + "software (dmabuf disabled, GBM fallback off)";
  return line + "hardware (dmabuf/GBM, WebKit-default)";
}

void announce_process_identity() {
  // Looked up once here, so every heartbeat of this run names the same host.
  (void)recorder_services::cached_host_name();
  const std::string line =
      compositor_line(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"));
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::optional<foundation::PerfSampler> start_perf_log(bool verbose, std::function<bool()> recording_active) {
  if (!verbose) return std::nullopt;
  auto sampler = foundation::start_perf_sampler(PERF_INTERVAL_S, std::move(recording_active));
  TAVIK_LOG_INFO(TARGET,
                 "perf sampler: started (every 10s while recording; salted-hash process ids; whisper rtf/backlog)");
  return sampler;
}

void add_telemetry_log(SetupHooks& hooks) {
  auto log = std::make_shared<foundation::TelemetryLog>();
  hooks.start_telemetry = [log] { *log = foundation::start_telemetry_thread(); };
}

}  // namespace tavik::shell

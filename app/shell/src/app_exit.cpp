// The exit flush: once the event loop has ended, an active recording is
// stopped as the stop command stops it, so its chunks and final manifest
// are complete on disk; the launch after this one finalizes it. Then the
// subsystems' own exit steps run.

#include <chrono>
#include <thread>

#include "app_parts.h"
#include "live_names_wiring.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/shell/recording_handlers.h"

namespace tavik::shell {

namespace {

constexpr auto START_POLL = std::chrono::milliseconds(100);
constexpr int START_POLLS = 80;

}  // namespace

void flush_recording_at_exit(recording_control::RecordingControl& control, std::chrono::milliseconds poll) {
  // A start under way would otherwise hand its recording over after the
  // flush has looked; it gets at most 8 seconds.
  for (int i = 0; i < START_POLLS && control.start_in_progress(); ++i) std::this_thread::sleep_for(poll);
  if (!control.handle().holds_recording()) return;
  TAVIK_LOG_INFO(log_target::TAVIK_APP, "app exit: flushing active recording");
  if (auto stopped = control.stop(); !stopped) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "app exit: recorder teardown failed: {}",
                   foundation::display_app_error(stopped.error()));
  }
}

void run_exit_flush(recording_control::RecordingControl* control, const std::vector<std::function<void()>>& steps,
                    std::chrono::milliseconds poll) {
  if (control != nullptr) flush_recording_at_exit(*control, poll);
  for (const auto& step : steps) {
    if (step) step();
  }
}

std::function<void()> live_workers_shutdown() {
  // The naming workers first (their stop was set with the recording's), then
  // the live diarize passes, each within its own budget.
  return [] { shutdown_live_work(); };
}

bool Application::recording_active() const {
  return m_recording_host && m_recording_host->control && m_recording_host->control->recording_active();
}

void Application::run_exit_flush() {
  shell::run_exit_flush(m_recording_host ? m_recording_host->control.get() : nullptr, m_options.exit_flush,
                        START_POLL);
}

}  // namespace tavik::shell

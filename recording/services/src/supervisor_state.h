#pragma once
// The supervisor's own state: recovery budgets, the silence bout, the
// held-microphone retry, the volume baseline, the deferred actions and
// the last clock readings. Only the supervisor's thread touches it.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tavik/recorder_services/supervisor.h"

namespace tavik::recorder_services {

inline constexpr const char* SUPERVISOR_LOG_TARGET = "recording::supervisor";
// The pause before a recovery step, so a device that is coming back has a
// moment to settle.
inline constexpr std::chrono::milliseconds RECOVERY_PAUSE{500};

struct RecoveryBudget {
  std::optional<std::chrono::steady_clock::time_point> last;
  std::uint8_t count = 0;
  bool exhausted = false;
  void reset() { *this = RecoveryBudget{}; }
};

struct MicBout {
  std::optional<std::chrono::steady_clock::time_point> last_bout_start;
  bool in_bout = false;
  bool silent = false;
  bool notice_raised = false;
  bool recovery_allowed = false;
};

struct VolumeBaseline {
  std::string node_name;
  float volume = 0;
};

struct Supervisor::State {
  State(SupervisorContext context, SupervisorClock supervisor_clock)
      : ctx(std::move(context)), clock(std::move(supervisor_clock)) {}

  SupervisorContext ctx;
  SupervisorClock clock;
  RecoveryBudget mic_budget;
  RecoveryBudget system_budget;
  MicBout bout;
  std::optional<std::chrono::steady_clock::time_point> held_retry_at;
  std::optional<VolumeBaseline> volume_baseline;
  bool refresh_registry = false;
  bool reopen_pending = false;
  bool output_changed = false;
  // A microphone that vanished or died while the user had it muted: the
  // failover (or rebuild, with its reason) waits until the microphone is
  // unmuted, so a muted recording never moves to another device.
  bool failover_after_unmute = false;
  std::optional<std::string> recovery_after_unmute;
  std::chrono::nanoseconds last_boottime{0};
  std::chrono::nanoseconds last_awake{0};

  bool voice_processed() const { return ctx.voice_processed && ctx.voice_processed->load(); }
  bool mic_muted() const { return ctx.mic_muted && ctx.mic_muted->load(); }
  static std::uint8_t kind_code(audio_engine::SourceKind kind) {
    return kind == audio_engine::SourceKind::Monitor ? 1 : 0;
  }

  void notify(AudioNotice notice) const { (void)ctx.notices.send(std::move(notice)); }
  std::vector<audio_engine::CaptureSource> list_sources() const {
    return ctx.list_sources ? ctx.list_sources() : std::vector<audio_engine::CaptureSource>{};
  }

  // Procedures (supervisor_recovery.cpp).
  void refresh_registry_now();
  void detect_wake();
  void begin_silence_bout();
  void allow_recovery_for_new_bout();
  void end_silence_bout();
  bool take_recovery_attempt(RecoveryBudget& budget, audio_engine::Track track, const std::string& reason);
  void recover_mic(const std::string& reason);
  void fail_over_vanished_mic(const std::string& active);
  void run_deferred_mic_recovery();
  std::optional<audio_engine::CaptureSource> choose_mic_target(const std::string& active,
                                                               const std::vector<audio_engine::CaptureSource>& sources,
                                                               bool allow_same) const;
  bool switch_mic_to(const audio_engine::CaptureSource& target, const std::string& active);
  bool is_own_volume_change(std::uint32_t id, float volume, std::uint64_t now_ms) const;

  // Event rules (supervisor.cpp).
  void on(const audio_engine::device_events::DeviceAdded& e);
  void on(const audio_engine::device_events::DeviceRemoved& e);
  void on(const audio_engine::device_events::DefaultInputChanged& e);
  void on(const audio_engine::device_events::DefaultOutputChanged& e);
  void on(const audio_engine::device_events::ProfileChanged& e);
  void on(const audio_engine::device_events::VolumeChanged& e);
  void on(const audio_engine::device_events::StreamDied& e);
  void on(const audio_engine::device_events::SilenceStarted& e);
  void on(const audio_engine::device_events::SilenceEnded& e);
  void on(const audio_engine::device_events::QuietStarted& e);
  void on(const audio_engine::device_events::QuietEnded& e);
  void on(const audio_engine::device_events::DeadAirStarted& e);
  void on(const audio_engine::device_events::DeadAirEnded& e);
  void on(const audio_engine::device_events::SinkInputAdded& e);
  void on(const audio_engine::device_events::SystemWoke& e);
};

}  // namespace tavik::recorder_services

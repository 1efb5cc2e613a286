// The supervisor's event rules and its quiet pass.

#include "tavik/recorder_services/supervisor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "supervisor_state.h"
#include "tavik/base/log.h"
#include "tavik/recording/recording_diagnostics.h"

namespace tavik::recorder_services {

using namespace audio_engine;
namespace ev = audio_engine::device_events;

namespace {

// A wake is a suspended stretch of at least this much.
constexpr auto WAKE_MIN = std::chrono::seconds(5);
constexpr auto BUDGET_FREE_AFTER = std::chrono::seconds(30);
constexpr auto HELD_RETRY_EVERY = std::chrono::seconds(15);
constexpr float VOLUME_DEADBAND = 0.05F;

const char* word(bool ok, const char* yes, const char* no) { return ok ? yes : no; }

}  // namespace

Supervisor::Supervisor(SupervisorContext context, SupervisorClock clock)
    : m_state(std::make_unique<State>(std::move(context), std::move(clock))) {}

Supervisor::~Supervisor() = default;

DeviceEventReceiver& Supervisor::events() { return m_state->ctx.events; }

void Supervisor::begin() {
  m_state->refresh_registry_now();
  m_state->last_boottime = m_state->clock.boottime();
  m_state->last_awake = m_state->clock.awake_time();
}

void Supervisor::expire_budgets() {
  const auto now = m_state->clock.monotonic();
  for (RecoveryBudget* budget : {&m_state->mic_budget, &m_state->system_budget}) {
    if (budget->last && now - *budget->last >= BUDGET_FREE_AFTER) budget->reset();
  }
}

void Supervisor::handle_event(const DeviceEvent& event) {
  State& s = *m_state;
  recording::log_supervisor_event(event);
  std::visit([&](const auto& e) { s.on(e); }, event);
}

void Supervisor::quiet_pass() {
  State& s = *m_state;
  s.detect_wake();
  if (s.refresh_registry) {
    s.refresh_registry = false;
    s.refresh_registry_now();
  }
  if (!s.voice_processed() && !(s.ctx.silence_means_os_hold && s.bout.silent)) {
    const auto now = s.clock.monotonic();
    if (s.held_retry_at && now - *s.held_retry_at >= HELD_RETRY_EVERY) {
      s.held_retry_at = now;
      const std::string node = s.ctx.active_mic->get().node_name;
      const auto sources = s.list_sources();
      const auto found = std::find_if(sources.begin(), sources.end(),
                                      [&](const CaptureSource& source) { return source.node_name == node; });
      if (found != sources.end()) {
        const bool issued = s.switch_mic_to(*found, node);
        TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: held-mic retry rebuild {}",
                       word(issued, "issued", "failed"));
      } else {
        TAVIK_LOG_WARN(SUPERVISOR_LOG_TARGET, "supervisor: held-mic retry — '{}' not enumerable, waiting", node);
      }
    } else if (s.bout.in_bout && s.bout.recovery_allowed && !s.mic_muted()) {
      s.recover_mic("silent while streaming");
    }
  }
  if (!s.mic_muted()) s.run_deferred_mic_recovery();
  if (s.reopen_pending) {
    s.reopen_pending = false;
    const bool reopened = s.ctx.reopen_system && s.ctx.reopen_system();
    TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: default output moved — system reopen {}",
                   word(reopened, "succeeded", "failed"));
  }
  if (s.output_changed) {
    s.output_changed = false;
    if (s.ctx.after_output_change) s.ctx.after_output_change();
  }
}

void Supervisor::State::detect_wake() {
  const auto boot = clock.boottime();
  const auto awake = clock.awake_time();
  const auto boot_elapsed = boot - last_boottime;
  const auto awake_elapsed = awake - last_awake;
  last_boottime = boot;
  last_awake = awake;
  // Both clocks count the same interval; only suspended time makes the
  // boot-time clock run ahead. A wall-clock step moves neither.
  if (boot_elapsed > awake_elapsed && boot_elapsed - awake_elapsed >= WAKE_MIN) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(boot_elapsed - awake_elapsed);
    const DeviceEvent woke = ev::SystemWoke{static_cast<std::uint64_t>(gap.count())};
    recording::log_supervisor_event(woke);
    on(std::get<ev::SystemWoke>(woke));
  }
}

void Supervisor::State::on(const ev::DeviceAdded& e) {
  {
    std::unique_lock lock(ctx.registry->mutex);
    ctx.registry->devices.try_emplace(e.key.value, DeviceEntry{std::nullopt, kind_code(e.kind)});
  }
  refresh_registry = true;
}

void Supervisor::State::on(const ev::DeviceRemoved& e) {
  {
    std::unique_lock lock(ctx.registry->mutex);
    ctx.registry->devices.erase(e.key.value);
  }
  refresh_registry = true;
  const std::string active = ctx.active_mic->get().node_name;
  if (e.key.value != active || voice_processed()) return;
  if (mic_muted()) {
    failover_after_unmute = true;
    TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: active mic '{}' vanished while muted — failover waits for unmute",
                   active);
    return;
  }
  fail_over_vanished_mic(active);
}

void Supervisor::State::fail_over_vanished_mic(const std::string& active) {
  const auto target = choose_mic_target(active, list_sources(), false);
  if (target && switch_mic_to(*target, active)) {
    TAVIK_LOG_WARN(SUPERVISOR_LOG_TARGET, "supervisor: active mic '{}' vanished — failed over to '{}'", active,
                   target->description);
    return;
  }
  notify(audio_notices::ReconnectFailed{Track::Mic});
}

void Supervisor::State::run_deferred_mic_recovery() {
  if (failover_after_unmute) {
    failover_after_unmute = false;
    recovery_after_unmute.reset();
    const std::string active = ctx.active_mic->get().node_name;
    const auto sources = list_sources();
    const bool back = std::any_of(sources.begin(), sources.end(),
                                  [&](const CaptureSource& source) { return source.node_name == active; });
    if (!back && !voice_processed()) fail_over_vanished_mic(active);
    return;
  }
  if (auto reason = std::exchange(recovery_after_unmute, std::nullopt); reason && !voice_processed()) {
    recover_mic(*reason);
  }
}

void Supervisor::State::on(const ev::DefaultInputChanged&) {}

void Supervisor::State::on(const ev::DefaultOutputChanged& e) {
  if (!ctx.routing_pinned) {
    const bool engaged = e.output_class != OutputClass::Headphone;
    if (ctx.live_aec_engaged && ctx.live_aec_engaged->exchange(engaged) != engaged) {
      TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: live AEC {} (default output now {})",
                     word(engaged, "engaged", "disengaged"), recording::debug_form(e.output_class));
    }
    if (engaged && ctx.speaker_latch) ctx.speaker_latch->store(true);
  }
  if (!ctx.keep_system_on_output_change) reopen_pending = true;
  output_changed = true;
}

void Supervisor::State::on(const ev::ProfileChanged&) { refresh_registry = true; }

void Supervisor::State::on(const ev::VolumeChanged& e) {
  if (e.key.value != ctx.active_mic->get().node_name) return;
  std::optional<std::uint32_t> id;
  {
    std::shared_lock lock(ctx.registry->mutex);
    const auto found = ctx.registry->devices.find(e.key.value);
    if (found != ctx.registry->devices.end()) id = found->second.id;
  }
  if (id) {
    const auto now_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - ctx.started_at).count()));
    if (is_own_volume_change(*id, e.volume, now_ms)) {
      volume_baseline = VolumeBaseline{e.key.value, e.volume};
      return;
    }
  }
  if (e.muted) {
    TAVIK_LOG_WARN(SUPERVISOR_LOG_TARGET, "supervisor: active mic muted outside Tavik");
    notify(audio_notices::MicMutedExternally{});
    return;
  }
  if (volume_baseline && volume_baseline->node_name == e.key.value &&
      std::fabs(e.volume - volume_baseline->volume) < VOLUME_DEADBAND) {
    TAVIK_LOG_DEBUG(SUPERVISOR_LOG_TARGET,
                    "supervisor: external volume change on active mic ({:.2}) within deadband of baseline ({:.2}) — "
                    "ignored",
                    e.volume, volume_baseline->volume);
    return;
  }
  volume_baseline = VolumeBaseline{e.key.value, e.volume};
  TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: external volume change on active mic ({:.2}) — re-baselining",
                 e.volume);
  if (ctx.rebaseline) ctx.rebaseline();
}

void Supervisor::State::on(const ev::StreamDied& e) {
  if (voice_processed()) return;
  const std::string reason = recording::debug_form(e.reason);
  if (e.track == Track::Mic) {
    if (mic_muted()) {
      recovery_after_unmute = reason;
      return;
    }
    if (!held_retry_at) recover_mic(reason);
    return;
  }
  if (!take_recovery_attempt(system_budget, Track::System, reason)) return;
  clock.pause(RECOVERY_PAUSE);
  const bool reopened = ctx.reopen_system && ctx.reopen_system();
  TAVIK_LOG_WARN(SUPERVISOR_LOG_TARGET, "supervisor: System died ({}) — reconnect attempt {} {}", reason,
                 system_budget.count, word(reopened, "succeeded", "failed"));
}

void Supervisor::State::on(const ev::SilenceStarted& e) {
  if (e.track != Track::Mic || mic_muted()) return;
  bout.silent = true;
  if (!bout.in_bout) begin_silence_bout();
  if (ctx.silence_means_os_hold && !bout.notice_raised) {
    bout.notice_raised = true;
    TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: mic held by the OS — waiting for release, not rebuilding");
    notify(audio_notices::MicHeldByCall{});
  }
}

void Supervisor::State::on(const ev::SilenceEnded& e) {
  if (e.track != Track::Mic) return;
  bout.silent = false;
  end_silence_bout();
}

void Supervisor::State::on(const ev::QuietStarted& e) {
  if (e.track != Track::Mic || bout.in_bout || voice_processed() || mic_muted()) return;
  notify(audio_notices::MicVeryQuiet{});
}

void Supervisor::State::on(const ev::QuietEnded&) {}

void Supervisor::State::on(const ev::DeadAirStarted& e) {
  if (e.track != Track::Mic || bout.in_bout || mic_muted()) return;
  bout.in_bout = true;
  allow_recovery_for_new_bout();
  bout.notice_raised = true;
  notify(audio_notices::MicDeadAir{});
}

void Supervisor::State::on(const ev::DeadAirEnded& e) {
  if (e.track != Track::Mic || bout.silent) return;
  end_silence_bout();
}

void Supervisor::State::on(const ev::SinkInputAdded& e) {
  if (ctx.on_sink_input) ctx.on_sink_input(e.stream_id);
}

void Supervisor::State::on(const ev::SystemWoke& e) {
  TAVIK_LOG_WARN(SUPERVISOR_LOG_TARGET, "supervisor: system woke after a {:.0f}s gap — restarting streams",
                 static_cast<float>(e.gap) / 1000.0F);
  mic_budget.reset();
  system_budget.reset();
  held_retry_at.reset();
  bout.last_bout_start.reset();
  refresh_registry = true;
  if (voice_processed()) return;
  const std::string active = ctx.active_mic->get().node_name;
  if (const auto target = choose_mic_target(active, list_sources(), true)) {
    if (mic_muted() && target->node_name != active) {
      // The muted microphone is gone after the wake: the move to another
      // one waits for the unmute like any failover.
      failover_after_unmute = true;
    } else {
      const bool ok = switch_mic_to(*target, active);
      TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: post-wake mic restart {}", word(ok, "ok", "failed"));
    }
  }
  const bool reopened = ctx.reopen_system && ctx.reopen_system();
  TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: post-wake system reopen {}", word(reopened, "ok", "failed"));
}

}  // namespace tavik::recorder_services

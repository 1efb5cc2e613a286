// The supervisor's procedures: silence bouts, recovery budgets, microphone
// recovery and failover targets, own volume writes; and its thread.

#include <time.h>

#include <cmath>
#include <thread>

#include "service_thread.h"
#include "supervisor_state.h"
#include "tavik/base/log.h"

namespace tavik::recorder_services {

using namespace audio_engine;

namespace {

constexpr auto NEW_BOUT_AFTER = std::chrono::seconds(300);
constexpr std::uint8_t ATTEMPTS_PER_BURST = 3;
constexpr std::uint64_t HELD_RETRY_SECONDS = 15;
constexpr std::uint64_t OWN_WRITE_WINDOW_MS = 2000;
constexpr float OWN_WRITE_TOLERANCE = 0.17F;
constexpr auto EVENT_WAIT = std::chrono::seconds(1);
constexpr auto STOP_SLICE = std::chrono::milliseconds(100);

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool is_physical_mic(const CaptureSource& source) { return source.kind == SourceKind::Mic; }

const char* track_name(Track track) { return track == Track::Mic ? "Mic" : "System"; }

}  // namespace

SupervisorClock SupervisorClock::system() {
  return SupervisorClock{[] { return std::chrono::steady_clock::now(); }, [] { return read_clock(CLOCK_BOOTTIME); },
                         [] { return read_clock(CLOCK_MONOTONIC); },
                         [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

void Supervisor::State::refresh_registry_now() {
  const auto sources = list_sources();
  std::unique_lock lock(ctx.registry->mutex);
  for (const CaptureSource& source : sources) {
    ctx.registry->devices.insert_or_assign(source.node_name, DeviceEntry{source.id, kind_code(source.kind)});
  }
}

void Supervisor::State::begin_silence_bout() {
  bout.in_bout = true;
  allow_recovery_for_new_bout();
}

void Supervisor::State::allow_recovery_for_new_bout() {
  const auto now = clock.monotonic();
  bout.recovery_allowed = !bout.last_bout_start || now - *bout.last_bout_start >= NEW_BOUT_AFTER;
  if (bout.recovery_allowed) {
    bout.last_bout_start = now;
  } else {
    TAVIK_LOG_WARN(SUPERVISOR_LOG_TARGET, "supervisor: mic silence recovery suppressed — previous bout too recent");
  }
}

void Supervisor::State::end_silence_bout() {
  bout.in_bout = false;
  mic_budget.reset();
  held_retry_at.reset();
  if (bout.notice_raised) {
    bout.notice_raised = false;
    TAVIK_LOG_INFO(SUPERVISOR_LOG_TARGET, "supervisor: held mic recovered — signal is back");
    notify(audio_notices::MicRecovered{});
  }
}

bool Supervisor::State::take_recovery_attempt(RecoveryBudget& budget, Track track, const std::string& reason) {
  budget.last = clock.monotonic();
  if (budget.exhausted) return false;
  if (budget.count < ATTEMPTS_PER_BURST) {
    ++budget.count;
    return true;
  }
  budget.exhausted = true;
  TAVIK_LOG_ERROR(SUPERVISOR_LOG_TARGET, "supervisor: {} recovery budget exhausted ({})", track_name(track), reason);
  notify(audio_notices::ReconnectFailed{track});
  return false;
}

void Supervisor::State::recover_mic(const std::string& reason) {
  if (!take_recovery_attempt(mic_budget, Track::Mic, reason)) return;
  clock.pause(RECOVERY_PAUSE);
  const std::uint8_t attempt = mic_budget.count;
  const std::string active = ctx.active_mic->get().node_name;
  const auto sources = list_sources();
  // The first two attempts rebuild the same device; the third looks for
  // another physical microphone.
  auto target = choose_mic_target(active, sources, attempt < ATTEMPTS_PER_BURST);
  if (attempt >= ATTEMPTS_PER_BURST && !target) {
    held_retry_at = clock.monotonic();
    TAVIK_LOG_WARN(SUPERVISOR_LOG_TARGET,
                   "supervisor: no physical mic to fail over to — staying on '{}', retrying every {}s", active,
                   HELD_RETRY_SECONDS);
    bout.notice_raised = true;
    notify(audio_notices::MicRetrying{});
    const auto same = std::find_if(sources.begin(), sources.end(),
                                   [&](const CaptureSource& source) { return source.node_name == active; });
    if (same != sources.end()) target = *same;
  }
  const bool issued = target && switch_mic_to(*target, active);
  TAVIK_LOG_WARN(SUPERVISOR_LOG_TARGET, "supervisor: mic recovery ({}) attempt {} {}", reason, attempt,
                 issued ? "issued" : "failed");
}

std::optional<CaptureSource> Supervisor::State::choose_mic_target(const std::string& active,
                                                                  const std::vector<CaptureSource>& sources,
                                                                  bool allow_same) const {
  auto first = [&](auto&& pred) -> std::optional<CaptureSource> {
    const auto found = std::find_if(sources.begin(), sources.end(), pred);
    if (found == sources.end()) return std::nullopt;
    return *found;
  };
  if (allow_same) {
    if (auto same = first([&](const CaptureSource& s) { return s.node_name == active; })) return same;
  }
  auto candidate = [&](const CaptureSource& s) { return is_physical_mic(s) && s.node_name != active; };
  if (const auto previous = ctx.active_mic->get().previous) {
    if (auto back = first([&](const CaptureSource& s) { return candidate(s) && s.node_name == *previous; })) {
      return back;
    }
  }
  if (const auto default_input = ctx.default_input ? ctx.default_input() : std::nullopt) {
    if (auto chosen = first([&](const CaptureSource& s) { return candidate(s) && s.node_name == *default_input; })) {
      return chosen;
    }
  }
  return first(candidate);
}

bool Supervisor::State::switch_mic_to(const CaptureSource& target, const std::string& active) {
  const bool same = target.node_name == active;
  if (!ctx.switch_mic || !ctx.switch_mic(target)) return false;
  {
    std::lock_guard lock(ctx.active_mic->mutex);
    if (!same) ctx.active_mic->mic.previous = active;
    ctx.active_mic->mic.id = target.id;
    ctx.active_mic->mic.node_name = target.node_name;
  }
  if (!same) notify(audio_notices::MicFailedOver{target.description, target.id});
  return true;
}

bool Supervisor::State::is_own_volume_change(std::uint32_t id, float volume, std::uint64_t now_ms) const {
  if (!ctx.own_volume_writes) return false;
  std::lock_guard lock(ctx.own_volume_writes->mutex);
  return std::any_of(ctx.own_volume_writes->writes.begin(), ctx.own_volume_writes->writes.end(),
                     [&](const OwnVolumeWrite& write) {
                       const bool recent = write.at_ms > now_ms || now_ms - write.at_ms <= OWN_WRITE_WINDOW_MS;
                       return write.id == id && recent && std::fabs(write.volume - volume) < OWN_WRITE_TOLERANCE;
                     });
}

namespace {

// One event at a time, or a quiet second without one.
std::move_only_function<void(std::stop_token)> supervisor_body(std::unique_ptr<Supervisor> supervisor) {
  return [supervisor = std::move(supervisor)](std::stop_token stop) {
    supervisor->begin();
    while (!stop.stop_requested()) {
      supervisor->expire_budgets();
      // One event, or a quiet second; stop is looked at every slice.
      const auto deadline = std::chrono::steady_clock::now() + EVENT_WAIT;
      for (;;) {
        std::optional<DeviceEvent> event;
        const auto slice_end = std::min(deadline, std::chrono::steady_clock::now() + STOP_SLICE);
        const auto status = supervisor->events().recv_until(slice_end, event);
        if (status == RecvStatus::Closed) return;
        if (status == RecvStatus::Value) {
          supervisor->handle_event(*event);
          break;
        }
        if (stop.stop_requested()) return;
        if (std::chrono::steady_clock::now() >= deadline) {
          supervisor->quiet_pass();
          break;
        }
      }
    }
  };
}

}  // namespace

std::unique_ptr<RecordingService> spawn_supervisor(SupervisorContext context, SupervisorClock clock) {
  auto supervisor = std::make_unique<Supervisor>(std::move(context), std::move(clock));
  try {
    return start_service_thread(SUPERVISOR_THREAD, "the supervisor", SUPERVISOR_LOG_TARGET,
                                supervisor_body(std::move(supervisor)));
  } catch (const std::system_error& e) {
    // A recording without its supervisor still records; losing the whole
    // program (and the recording) to a missing thread would be worse.
    TAVIK_LOG_ERROR(SUPERVISOR_LOG_TARGET, "spawn supervisor thread: {}", e.what());
    return nullptr;
  }
}

}  // namespace tavik::recorder_services

/*
 * Runs capture_health_step once a second on the live runtime, logs each event and sends it on. A
 * microphone that stalls or falls silent also puts a message for the user in the outbox, which
 * poll must empty before the next tick may run.
 */
#include "live_runtime.h"
#include "tavik/base/log.h"
#include "tavik/live_pipeline/capture_health.h"
#include "tavik/recording/recording_diagnostics.h"
#include "ui_outbox.h"

namespace tavik::live_pipeline {
namespace {

constexpr std::chrono::seconds HEALTH_TICK{1};

class CaptureHealthTask final : public LiveTask {
 public:
  CaptureHealthTask(std::shared_ptr<LiveRuntime> runtime, CaptureHealthInputs inputs)
      : LiveTask(std::move(runtime)),
        m_in(std::move(inputs)),
        m_state(m_in.mic, m_in.system),
        m_next_tick(live_now(m_in.clock)) {}

 protected:
  bool poll() override {
    // A tick whose user message waits for room holds up the next ticks,
    // which are then caught up.
    if (!m_outbox.flush(m_in.ui, waker())) return false;
    auto now = live_now(m_in.clock);
    // Due times advance by whole seconds, not from now: a poll 3.5 s late runs four ticks, each
    // with the current time, then sleeps 0.5 s.
    while (now >= m_next_tick) {
      tick(recording_ms(m_in.started_at, now));
      m_next_tick += HEALTH_TICK;
      // The due time has already moved on, so a message waiting for room does not make this tick
      // run twice.
      if (!m_outbox.flush(m_in.ui, waker())) return false;
      now = live_now(m_in.clock);
    }
    wake_after(m_next_tick - now);
    return false;
  }

 private:
  void tick(std::uint64_t now_ms) {
    const bool paused = m_in.paused && m_in.paused->load(std::memory_order_relaxed);
    for (auto& event : capture_health_step(m_state, now_ms, paused)) {
      recording::log_capture_health(event);
      const auto* died = std::get_if<audio_engine::device_events::StreamDied>(&event);
      const auto* silent = std::get_if<audio_engine::device_events::SilenceStarted>(&event);
      // Worked out before the send, because the event is moved away there.
      const bool mic_silent = (died != nullptr && died->track == audio_engine::Track::Mic) ||
                              (silent != nullptr && silent->track == audio_engine::Track::Mic);
      (void)m_in.events.send(std::move(event));
      if (mic_silent) m_outbox.push(ui_events::MicSilent{now_ms});
    }
  }

  // Declared before m_state and m_next_tick, which are initialised from it.
  CaptureHealthInputs m_in;
  CaptureHealth m_state;
  std::chrono::steady_clock::time_point m_next_tick;
  UiOutbox m_outbox;
};

}  // namespace

void spawn_capture_health(const std::shared_ptr<LiveRuntime>& runtime, CaptureHealthInputs inputs) {
  runtime->spawn(std::make_shared<CaptureHealthTask>(runtime, std::move(inputs)));
}

}  // namespace tavik::live_pipeline

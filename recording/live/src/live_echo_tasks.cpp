/*
 * Runs the echo canceller and the system stream's anchoring as tasks on the live runtime. Each
 * task drains its receivers whenever it is polled, gives the results to its output channel and
 * returns false until an input or the output has closed. The echo task feeds LiveEcho in a fixed
 * order, far end, microphone, pump, and also drives its once-a-second tick.
 */
#include "live_runtime.h"
#include "tavik/live_pipeline/live_echo.h"

namespace tavik::live_pipeline {
namespace {

constexpr auto TICK_PERIOD = std::chrono::seconds(1);

class LiveAecTask final : public LiveTask {
 public:
  LiveAecTask(std::shared_ptr<LiveRuntime> runtime, TapFrameReceiver mic, TapFrameReceiver far_end,
              LiveFrameSender output, LiveEchoInputs inputs)
      : LiveTask(std::move(runtime)),
        m_mic(std::move(mic)),
        m_far(std::move(far_end)),
        m_output(std::move(output)),
        m_echo(std::move(inputs)) {}

 protected:
  bool poll() override {
    // The far end first, so that a microphone frame finds the reference
    // that had arrived with it.
    while (m_far_open) {
      std::optional<TapFrame> frame;
      const RecvStatus status = m_far.try_recv(frame, waker());
      if (status == RecvStatus::Empty) break;
      if (status == RecvStatus::Closed) {
        // Remembered so that later polls leave the closed channel alone. The microphone goes on
        // without a reference.
        m_far_open = false;
        m_far.close();
        break;
      }
      m_echo.on_far(*frame);
    }
    bool mic_closed = false;
    while (true) {
      std::optional<TapFrame> frame;
      const RecvStatus status = m_mic.try_recv(frame, waker());
      if (status == RecvStatus::Empty) break;
      if (status == RecvStatus::Closed) {
        mic_closed = true;
        break;
      }
      m_echo.on_mic(*frame);
    }
    // A closed microphone makes this the last pump, so frames held back for the far end still go
    // out before finish().
    if (auto batch = m_echo.pump(mic_closed)) {
      // Only a closed output ends the task. With another status the poll goes on and does not send
      // this batch again.
      if (m_output.try_send(*batch) == SendStatus::Closed) return finish();
    }
    if (mic_closed) return finish();
    tick();
    return false;
  }

 private:
  // The tick runs only while a live AEC file is open; one missed while
  // no file was open fires at once, and the next one a period after it.
  void tick() {
    if (!m_echo.file_open()) return;
    const auto now = std::chrono::steady_clock::now();
    // m_next_tick starts at the clock's epoch, so the first check with an open file ticks at once.
    // The frame that led to the file has already marked the microphone as active, so that tick
    // does not close it.
    if (now >= m_next_tick) {
      m_echo.tick();
      m_next_tick = now + TICK_PERIOD;
    }
    // Asked again because the tick may just have closed the file. m_timer_for keeps the many polls
    // within one period from setting a timer each for the same moment.
    if (m_echo.file_open() && m_timer_for != m_next_tick) {
      m_timer_for = m_next_tick;
      wake_after(m_next_tick - now);
    }
  }

  // The file is closed first, which writes the header sizes of a plain file; then the channels are
  // let go so that their other ends can notice. Returning true ends the task.
  bool finish() {
    m_echo.close_file();
    m_mic.close();
    m_far.close();
    m_output.reset();
    return true;
  }

  TapFrameReceiver m_mic;
  TapFrameReceiver m_far;
  bool m_far_open = true;
  LiveFrameSender m_output;
  LiveEcho m_echo;
  std::chrono::steady_clock::time_point m_next_tick{};
  std::chrono::steady_clock::time_point m_timer_for{};
};

// Passes system frames through SystemAnchor and sends on those that give a result; a frame without
// one is simply used up.
class AnchorTask final : public LiveTask {
 public:
  AnchorTask(std::shared_ptr<LiveRuntime> runtime, TapFrameReceiver system, LiveFrameSender output, SystemAnchor anchor)
      : LiveTask(std::move(runtime)),
        m_system(std::move(system)),
        m_output(std::move(output)),
        m_anchor(std::move(anchor)) {}

 protected:
  bool poll() override {
    while (true) {
      std::optional<TapFrame> frame;
      const RecvStatus status = m_system.try_recv(frame, waker());
      // Everything queued has been taken by now, and the receiver was given the waker with this
      // last try.
      if (status == RecvStatus::Empty) return false;
      if (status == RecvStatus::Closed) break;
      auto live = m_anchor.on_frame(*frame);
      if (live && m_output.try_send(*live) == SendStatus::Closed) break;
    }
    m_system.close();
    m_output.reset();
    return true;
  }

 private:
  TapFrameReceiver m_system;
  LiveFrameSender m_output;
  SystemAnchor m_anchor;
};

}  // namespace

void spawn_live_aec(const std::shared_ptr<LiveRuntime>& runtime, TapFrameReceiver mic, TapFrameReceiver far_end,
                    LiveFrameSender output, LiveEchoInputs inputs) {
  // The task keeps its own shared pointer to the runtime, beside the one the runtime is called
  // through here.
  runtime->spawn(
      std::make_shared<LiveAecTask>(runtime, std::move(mic), std::move(far_end), std::move(output), std::move(inputs)));
}

void spawn_anchor_system_stream(const std::shared_ptr<LiveRuntime>& runtime, TapFrameReceiver system,
                                LiveFrameSender output, std::shared_ptr<MicTimeOrigin> origin,
                                std::shared_ptr<std::atomic<std::uint64_t>> offset_ms,
                                std::shared_ptr<LevelHistory> levels,
                                recorder_services::JsonlSinkHandle flight_recorder) {
  runtime->spawn(std::make_shared<AnchorTask>(
      runtime, std::move(system), std::move(output),
      SystemAnchor(std::move(origin), std::move(offset_ms), std::move(levels), std::move(flight_recorder))));
}

}  // namespace tavik::live_pipeline

/*
 * Plays one scripted attempt per session: start() picks it by a running count and hands it to a
 * FakeSession with both channel ends, and run() then drains the audio on the calling thread. What
 * tests observe goes into the engine's atomics and its locked sample list, which sessions write
 * through a reference, so the engine must outlive them.
 */
#include "fake_live_engine.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <thread>

namespace tavik::live_pipeline::testing {

using providers_local::LiveEvent;

class FakeSession final : public providers_local::LiveSession {
 public:
  FakeSession(const FakeLiveEngine& engine, FakeAttempt attempt,
              std::unique_ptr<providers_local::LiveFrameReceiver> frames,
              std::unique_ptr<providers_local::LiveEventSender> events)
      : m_engine(engine), m_attempt(attempt), m_frames(std::move(frames)), m_events(std::move(events)) {}

  providers_local::LiveSessionResult run() override {
    // Has to run on the session's own thread: gettid() names the caller, and Linux keeps a nice
    // value per thread.
    m_engine.m_session_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    auto result = run_inner();
    // Both channel ends go before m_ended rises, so whoever sees the new count finds them already
    // destroyed.
    m_frames.reset();
    m_events.reset();
    ++m_engine.m_ended;
    return result;
  }

 private:
  providers_local::LiveSessionResult run_inner() {
    std::vector<transcript::Segment> finals;
    std::uint64_t samples = 0;
    std::uint32_t next_final_ms = 1000;
    std::uint32_t next_behind_ms = 10000;
    while (auto frame = m_frames->recv()) {
      {
        std::lock_guard lock(m_engine.m_mutex);
        m_engine.m_received.insert(m_engine.m_received.end(), frame->begin(), frame->end());
      }
      samples += frame->size();
      const auto ms = static_cast<std::uint32_t>(samples / 16);
      const bool at_end_point = m_attempt.at_ms != 0 && ms >= m_attempt.at_ms;
      if (m_attempt.kind == FakeAttempt::FailBeforeOutput && at_end_point) return fail();
      while (m_attempt.kind != FakeAttempt::FailBeforeOutput && ms >= next_final_ms) {
        transcript::Segment segment;
        // With next_final_ms at 2000 this is "w2" from 1000 to 1900 ms.
        segment.start_ms = next_final_ms - 1000;
        segment.end_ms = next_final_ms - 100;
        segment.text = fmt::format("w{}", next_final_ms / 1000);
        segment.words = {{segment.text, segment.start_ms, segment.end_ms}};
        m_events->send(LiveEvent{LiveEvent::Final{segment}});
        finals.push_back(segment);
        next_final_ms += 1000;
      }
      if (m_attempt.kind == FakeAttempt::FallBehind && ms >= next_behind_ms) {
        m_events->send(LiveEvent{LiveEvent::FallingBehind{}});
        next_behind_ms += 10000;
      }
      // Counted after the finals of this frame are sent. The frame that ends a FailBeforeOutput
      // attempt is in m_received but not in this count.
      m_engine.m_consumed += frame->size();
      // Checked after the finals, so with at_ms 3000 "w3" still goes out first.
      if (m_attempt.kind == FakeAttempt::FailAfterOutput && at_end_point) return fail();
      if (m_attempt.kind == FakeAttempt::EndEarly && at_end_point) return finals;
    }
    while (m_attempt.kind == FakeAttempt::Stuck && !m_engine.m_released.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return finals;
  }

  providers_local::LiveSessionResult fail() { return std::unexpected(std::string("scripted failure")); }

  const FakeLiveEngine& m_engine;
  FakeAttempt m_attempt;
  std::unique_ptr<providers_local::LiveFrameReceiver> m_frames;
  std::unique_ptr<providers_local::LiveEventSender> m_events;
};

std::unique_ptr<providers_local::LiveSession> FakeLiveEngine::start(
    std::uint32_t, std::unique_ptr<providers_local::LiveFrameReceiver> frames,
    std::unique_ptr<providers_local::LiveEventSender> events) const {
  const int index = m_starts++;
  // The index stops at the last entry: with two attempts, starts 0, 1 and 2 take entries 0, 1 and
  // 1. An empty script gives a Normal attempt.
  const FakeAttempt attempt =
      m_script.empty() ? FakeAttempt{} : m_script[std::min<std::size_t>(index, m_script.size() - 1)];
  return std::make_unique<FakeSession>(*this, attempt, std::move(frames), std::move(events));
}

}  // namespace tavik::live_pipeline::testing

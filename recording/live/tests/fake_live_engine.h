#pragma once
// A scripted live engine for the live pipeline's tests: each start() takes
// the next attempt of its script (the last one repeats). A session reads
// 16 kHz audio and sends one Final per second of it ("w1", "w2", ...; times
// counted from the session's own first sample); depending on the attempt
// it fails before any output, fails after some, ends early, or reports
// falling behind every 10 s of audio.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavik/providers_local/live_asr_engine.h"

namespace tavik::live_pipeline::testing {

struct FakeAttempt {
  // Stuck: after its audio closes it waits until release() is called.
  enum Kind { Normal, FailBeforeOutput, FailAfterOutput, EndEarly, FallBehind, Stuck };
  Kind kind = Normal;
  std::uint32_t at_ms = 0;  // when it fails or ends (audio of this session)
};

class FakeLiveEngine final : public providers_local::LiveAsrEngine {
 public:
  FakeLiveEngine(std::string name, std::string model, std::vector<FakeAttempt> script)
      : m_name(std::move(name)), m_model(std::move(model)), m_script(std::move(script)) {}

  std::string name() const override { return m_name; }
  std::string model() const override { return m_model; }
  bool os_managed() const override { return false; }
  std::unique_ptr<providers_local::LiveSession> start(
      std::uint32_t, std::unique_ptr<providers_local::LiveFrameReceiver> frames,
      std::unique_ptr<providers_local::LiveEventSender> events) const override;

  int starts() const { return m_starts.load(); }
  void release() const { m_released = true; }
  // Samples all sessions took from their audio.
  std::uint64_t consumed_samples() const { return m_consumed.load(); }
  // Sessions that have returned.
  int ended() const { return m_ended.load(); }
  // The nice value of the thread the last session ran on, as it began.
  int session_nice() const { return m_session_nice.load(); }
  // Every sample value a session received, in order (gain checks).
  std::vector<std::int16_t> received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  friend class FakeSession;
  std::string m_name;
  std::string m_model;
  std::vector<FakeAttempt> m_script;
  mutable std::atomic<int> m_starts{0};
  mutable std::atomic<std::uint64_t> m_consumed{0};
  mutable std::atomic<int> m_ended{0};
  mutable std::atomic<bool> m_released{false};
  mutable std::atomic<int> m_session_nice{0};
  mutable std::mutex m_mutex;
  mutable std::vector<std::int16_t> m_received;
};

}  // namespace tavik::live_pipeline::testing

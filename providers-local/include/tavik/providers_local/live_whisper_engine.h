#pragma once
// The live Whisper engine "whisper-local": turns each recorded track's
// running 16 kHz audio into live captions. One engine is shared by the
// sessions of all tracks of a recording; they share the model (loaded once,
// by the first session that needs it), one decode lock (one decode at a
// time per engine) and one hop controller (the pace of decodes).
//
// A session decodes a sliding window of recent audio whenever enough new
// audio has arrived, settles the words two consecutive decodes agree on as
// Final events, shows the rest as Interim, reports Stat and FallingBehind
// events, and on the end of its input decodes once more and sends every
// open word as a last Final. See live_asr_engine.h for the session contract.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavik/providers_local/hop_controller.h"
#include "tavik/providers_local/live_asr_engine.h"
#include "tavik/providers_local/live_decode_timing.h"
#include "tavik/providers_local/live_segment_runner.h"

namespace tavik::providers_local {

// Loads the runner; called at most once per engine at a time, by the first
// session that needs it, and again by a later session after a failure.
using LiveRunnerLoader = std::function<std::expected<std::shared_ptr<const LiveSegmentRunner>, std::string>()>;

// How the live engine loads its Whisper model.
struct LiveWhisperModelSettings {
  std::filesystem::path model_path;
  int threads = 1;  // clamped to 1..8
  std::optional<std::string> initial_prompt;
  std::optional<std::string> language;  // blank counts as none (detected)
};

// A loader of the Whisper model file (load_whisper_model).
LiveRunnerLoader live_whisper_model_loader(LiveWhisperModelSettings settings);

class LiveWhisperEngine final : public LiveAsrEngine {
 public:
  // `label` is what model() reports ("whisper (CPU)"); `window_cap_ms`
  // is the largest window before a forced cut (at least 1000 ms is used).
  // The hop controller starts on DEFAULT_HOP_LADDER_MS.
  LiveWhisperEngine(std::string label, std::int64_t window_cap_ms, LiveRunnerLoader loader, LiveClock clock = {});

  // Before the engine is shared: a given ladder replaces the hop controller
  // by a new one on that ladder (an invalid ladder gives the default one);
  // none keeps the controller.
  LiveWhisperEngine& with_hop_ladder(const std::optional<std::vector<std::int64_t>>& ladder_ms);

  // Before the engine is shared: every session reports each decode's
  // timing to `observer`.
  LiveWhisperEngine& with_decode_observer(LiveDecodeObserver observer);

  // Before the engine is shared: every session tells `observer` what
  // settled each Final it sends.
  LiveWhisperEngine& with_final_observer(LiveFinalObserver observer);

  std::string name() const override { return "whisper-local"; }
  std::string model() const override { return m_label; }
  bool os_managed() const override { return false; }
  std::unique_ptr<LiveSession> start(std::uint32_t sample_rate, std::unique_ptr<LiveFrameReceiver> frames,
                                     std::unique_ptr<LiveEventSender> events) const override;

  const std::shared_ptr<HopController>& hop_controller() const { return m_hop; }
  std::int64_t window_cap_ms() const { return m_window_cap_ms; }

  // The loaded runner, loading it first when no session has; concurrent
  // callers wait for the same load. Used by the sessions.
  std::expected<std::shared_ptr<const LiveSegmentRunner>, std::string> runner() const;
  std::mutex& decode_lock() const { return *m_decode_lock; }
  std::chrono::steady_clock::time_point now() const;
  const LiveDecodeObserver& decode_observer() const { return m_observer; }
  const LiveFinalObserver& final_observer() const { return m_final_observer; }

 private:
  std::string m_label;
  std::int64_t m_window_cap_ms;
  LiveRunnerLoader m_loader;
  LiveClock m_clock;
  mutable std::mutex m_model_mutex;
  mutable std::shared_ptr<const LiveSegmentRunner> m_runner;
  std::shared_ptr<std::mutex> m_decode_lock = std::make_shared<std::mutex>();
  std::shared_ptr<HopController> m_hop;
  LiveDecodeObserver m_observer;
  LiveFinalObserver m_final_observer;
};

}  // namespace tavik::providers_local

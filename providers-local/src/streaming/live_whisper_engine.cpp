/*
 * Holds what live Whisper sessions of one engine share: the model, loaded on first use, and the
 * controller that paces their decodes. The `with_` methods return the engine for chaining and
 * belong before the first `start`. Sessions refer back to the engine for its clock, lock and
 * observers, so it must outlive them.
 */
#include "tavik/providers_local/live_whisper_engine.h"

#include <algorithm>
#include <exception>

#include "streaming/live_whisper_session.h"
#include "tavik/providers_local/whisper_model.h"
#include "text_scan.h"

namespace tavik::providers_local {

namespace {

constexpr int LIVE_MAX_THREADS = 8;

}  // namespace

LiveRunnerLoader live_whisper_model_loader(LiveWhisperModelSettings settings) {
  // The settings stay unchanged in the closure and the language is copied on each call, so the
  // loader can be run again after a failed load. A blank language counts as none, and a thread
  // count of 0 becomes 1, one of 16 becomes 8.
  return [settings = std::move(settings)]() -> std::expected<std::shared_ptr<const LiveSegmentRunner>, std::string> {
    std::optional<std::string> language = settings.language;
    if (language && trim_white_space(*language).empty()) language.reset();
    auto model = load_whisper_model(settings.model_path, std::clamp(settings.threads, 1, LIVE_MAX_THREADS),
                                    settings.initial_prompt, std::move(language));
    if (!model) return std::unexpected(std::move(model).error());
    return std::shared_ptr<const LiveSegmentRunner>(std::move(*model));
  };
}

LiveWhisperEngine::LiveWhisperEngine(std::string label, std::int64_t window_cap_ms, LiveRunnerLoader loader,
                                     LiveClock clock)
    : m_label(std::move(label)),
      m_window_cap_ms(window_cap_ms),
      m_loader(std::move(loader)),
      m_clock(clock ? std::move(clock) : LiveClock([] { return std::chrono::steady_clock::now(); })),
      m_hop(std::make_shared<HopController>(
          std::vector<std::int64_t>(DEFAULT_HOP_LADDER_MS.begin(), DEFAULT_HOP_LADDER_MS.end()))) {}

LiveWhisperEngine& LiveWhisperEngine::with_hop_ladder(const std::optional<std::vector<std::int64_t>>& ladder_ms) {
  // Replaces the controller instead of changing it: a session already running holds the old one
  // and would no longer share its pace with later sessions.
  if (ladder_ms) m_hop = std::make_shared<HopController>(*ladder_ms);
  return *this;
}

LiveWhisperEngine& LiveWhisperEngine::with_decode_observer(LiveDecodeObserver observer) {
  m_observer = std::move(observer);
  return *this;
}

LiveWhisperEngine& LiveWhisperEngine::with_final_observer(LiveFinalObserver observer) {
  m_final_observer = std::move(observer);
  return *this;
}

std::unique_ptr<LiveSession> LiveWhisperEngine::start(std::uint32_t, std::unique_ptr<LiveFrameReceiver> frames,
                                                      std::unique_ptr<LiveEventSender> events) const {
  return streaming::make_live_whisper_session(*this, std::move(frames), std::move(events));
}

std::expected<std::shared_ptr<const LiveSegmentRunner>, std::string> LiveWhisperEngine::runner() const {
  // Holding the lock through the load makes concurrent sessions wait for
  // the one load instead of loading the model twice.
  std::lock_guard lock(m_model_mutex);
  if (m_runner) return m_runner;
  std::expected<std::shared_ptr<const LiveSegmentRunner>, std::string> loaded;
  try {
    loaded = m_loader();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("whisper load join: ") + e.what());
  } catch (...) {
    return std::unexpected("whisper load join: unknown failure");
  }
  // A failed load, like a loader that throws, leaves `m_runner` empty, so the next session tries
  // again; only a success is kept for the engine's lifetime.
  if (!loaded) return std::unexpected(std::move(loaded).error());
  m_runner = *loaded;
  return m_runner;
}

std::chrono::steady_clock::time_point LiveWhisperEngine::now() const { return m_clock(); }

}  // namespace tavik::providers_local

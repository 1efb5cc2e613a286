// One live Whisper session: takes the track's frames into its speech
// window, decodes the window whenever the hop controller's step of new
// audio has arrived (at least 1 s, and never on less than 1.2 s of window),
// publishes decode statistics, warns when the machine cannot keep up, and
// on the end of input decodes once more and finalises every open word.

#include "streaming/live_whisper_session.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "streaming/live_decode_step.h"
#include "streaming/live_emit.h"
#include "streaming/speech_window.h"
#include "tavik/providers_local/live_asr_stats.h"

namespace tavik::providers_local::streaming {

namespace {

constexpr std::int64_t MIN_WINDOW_CAP_MS = 1000;
constexpr std::int64_t MIN_DECODE_SAMPLES_X1000 = 19'200'000;  // 1.2 s of samples, times 1000
constexpr std::int64_t MIN_HOP_MS = 1000;
constexpr std::size_t MAX_DRAINED_VECTORS = 4097;
constexpr std::uint64_t BEHIND_WARN_AFTER_MS = 60'000;
constexpr std::uint64_t BEHIND_WARN_EVERY_MS = 30'000;

std::uint32_t clamp_u32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::int64_t duration_ms(std::size_t samples) { return static_cast<std::int64_t>(samples) * 1000 / 16000; }

class LiveWhisperSession final : public LiveSession {
 public:
  LiveWhisperSession(const LiveWhisperEngine& engine, std::unique_ptr<LiveFrameReceiver> frames,
                     std::unique_ptr<LiveEventSender> events)
      : m_engine(engine), m_frames(std::move(frames)), m_events(std::move(events)) {}

  LiveSessionResult run() override {
    auto result = run_session();
    // The caller learns of the end through the result; the channels go
    // first so that no event can follow it.
    m_events.reset();
    m_frames.reset();
    return result;
  }

 private:
  LiveSessionResult run_session() {
    auto runner = m_engine.runner();
    if (!runner) return std::unexpected(std::move(runner).error());
    const std::shared_ptr<const LiveSegmentRunner> model = std::move(*runner);
    const std::shared_ptr<HopController> hop = m_engine.hop_controller();
    SpeechWindow window(std::max(m_engine.window_cap_ms(), MIN_WINDOW_CAP_MS));
    const std::size_t slot = hop->register_slot();
    m_started = m_engine.now();
    LiveAsrStats& stats = live_asr_stats();

    std::int64_t pending_ms = 0;
    // The recording's stop ends the session: a decode under way is cut
    // short and none follows. A stop returns soon after its last chunk is
    // closed; what the live captions miss of the end, the finalize
    // transcribes anyway.
    const DecodeAbort stopped = [this] { return m_frames->stop_requested(); };
    while (auto frame = m_frames->recv()) {
      pending_ms += take_in(window, *frame);
      std::int64_t backlog = 0;
      for (std::size_t drained = 0; drained < MAX_DRAINED_VECTORS; ++drained) {
        auto queued = m_frames->try_recv();
        if (!queued) break;
        const std::int64_t added = take_in(window, *queued);
        pending_ms += added;
        backlog += added;
      }
      const std::int64_t backlog_ms = std::max<std::int64_t>(backlog, 0);
      stats.backlog_ms.store(static_cast<std::uint64_t>(backlog_ms), std::memory_order_relaxed);
      stats.raise_backlog_max(static_cast<std::uint64_t>(backlog_ms));
      // The recording stopped: no more decodes hop by hop; what is queued
      // joins the window for the last one.
      if (m_frames->stop_requested()) break;

      const std::int64_t step = hop->step();
      const bool due = static_cast<std::int64_t>(window.samples.size()) * 1000 >= MIN_DECODE_SAMPLES_X1000 &&
                       pending_ms >= std::max(step, MIN_HOP_MS);
      if (!due) continue;
      const std::int64_t hop_ms = pending_ms;
      pending_ms = 0;
      const std::int64_t window_ms = duration_ms(window.samples.size());
      const std::int64_t window_end_ms = window_ms + window.offset_ms;
      const LiveDecodeOutcome outcome = timed_decode(window, *model, stopped, hop_ms);
      if (outcome.decoded) m_open = outcome.interims;
      stats.decode_ms.store(outcome.decode_ms, std::memory_order_relaxed);
      stats.window_ms.store(static_cast<std::uint64_t>(window_ms), std::memory_order_relaxed);
      stats.wait_ms.store(outcome.wait_ms, std::memory_order_relaxed);
      stats.decodes.fetch_add(1, std::memory_order_relaxed);
      if (outcome.decode_ms != 0) {
        (void)m_events->try_send(LiveEvent{LiveEvent::Stat{{clamp_u32(static_cast<std::int64_t>(outcome.decode_ms))},
                                                           clamp_u32(window_end_ms),
                                                           clamp_u32(hop_ms),
                                                           clamp_u32(backlog_ms)}});
      }

      const std::uint64_t now = session_ms();
      const std::int64_t new_step = hop->report(slot, outcome.decode_ms, now);
      stats.hop_ms.store(static_cast<std::uint64_t>(std::max<std::int64_t>(new_step, 0)), std::memory_order_relaxed);
      stats.set_load(hop->load(now));
      stats.falling_behind.store(hop->falling_behind(now) ? 1 : 0, std::memory_order_relaxed);
      warn_if_behind(*hop, now);
    }

    // End of input: one last decode of whatever the window holds (none
    // after a stop), then every word still open becomes one last Final;
    // without that decode, the open words of the one before.
    while (auto queued = m_frames->try_recv()) take_in(window, *queued);
    m_ending = true;
    const LiveDecodeOutcome last = timed_decode(window, *model, stopped, pending_ms);
    std::vector<TimedWord> open = last.interims;
    if (!last.decoded) {
      // Words a cut has finalised since are not open any more.
      std::erase_if(m_open, [&](const TimedWord& word) { return word.end_ms <= window.offset_ms; });
      open = std::move(m_open);
    }
    const std::size_t open_from = m_segments.size();
    emit_final_segment(open, m_events.get(), m_segments);
    note_finals(open_from, LiveFinalOrigin::EndOfStream);
    return std::move(m_segments);
  }


  // Converts and appends one frame vector; returns its duration. Words the
  // window's cap forced out are sent as Finals.
  std::int64_t take_in(SpeechWindow& window, const std::vector<std::int16_t>& frame) {
    const std::vector<float> samples = pcm_i16_to_f32(frame);
    const std::vector<TimedWord> forced = append_to_window(window, samples);
    const std::size_t from = m_segments.size();
    for (const auto& run : split_at_gaps(forced, FINAL_GAP_MS)) emit_final_segment(run, m_events.get(), m_segments);
    note_finals(from, LiveFinalOrigin::WindowCap);
    return duration_ms(frame.size());
  }

  // Tells the engine's final observer what settled the Finals sent since
  // the segment list held `from` entries.
  void note_finals(std::size_t from, LiveFinalOrigin origin) const {
    const LiveFinalObserver& observer = m_engine.final_observer();
    if (!observer) return;
    for (std::size_t i = from; i < m_segments.size(); ++i) {
      observer(LiveFinalNote{origin, m_segments[i].start_ms, m_segments[i].end_ms});
    }
  }

  LiveDecodeOutcome decode(SpeechWindow& window, const LiveSegmentRunner& model, const DecodeAbort& abort) {
    const LiveClock clock = [this] { return m_engine.now(); };
    const std::size_t from = m_segments.size();
    LiveDecodeOutcome outcome =
        live_decode_step(window, model, m_engine.decode_lock(), clock, m_events.get(), m_segments, abort);
    note_finals(from, m_ending        ? LiveFinalOrigin::EndOfStream
                      : outcome.cap_cut ? LiveFinalOrigin::WindowCap
                                        : LiveFinalOrigin::Agreement);
    return outcome;
  }

  // A decode whose timing goes to the engine's observer, when it has one.
  LiveDecodeOutcome timed_decode(SpeechWindow& window, const LiveSegmentRunner& model, const DecodeAbort& abort,
                                 std::int64_t hop_ms) {
    const LiveDecodeObserver& observer = m_engine.decode_observer();
    if (!observer) return decode(window, model, abort);
    const auto scheduled_at = m_engine.now();
    const std::int64_t window_ms = duration_ms(window.samples.size());
    const std::int64_t window_end_ms = window_ms + window.offset_ms;
    const std::int64_t committed_ms =
        window.committed > 0 && window.committed <= window.prev_words.size()
            ? std::clamp<std::int64_t>(window.prev_words[window.committed - 1].end_ms, 0, window_ms)
            : 0;
    LiveDecodeOutcome outcome = decode(window, model, abort);
    if (outcome.decode_ms != 0) {
      observer(LiveDecodeTiming{scheduled_at, outcome.locked, outcome.ran, outcome.sent, outcome.phases, window_ms,
                                hop_ms, committed_ms, window_end_ms, outcome.finals_sent, outcome.interim_sent});
    }
    return outcome;
  }

  std::uint64_t session_ms() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_engine.now() - m_started).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }

  // FallingBehind goes out once the controller has said so for a minute,
  // then at most every 30 s while it lasts; one decode without it starts
  // the minute again.
  void warn_if_behind(const HopController& hop, std::uint64_t now) {
    if (!hop.falling_behind(now)) {
      m_behind_since.reset();
      return;
    }
    if (!m_behind_since) m_behind_since = now;
    if (now - *m_behind_since < BEHIND_WARN_AFTER_MS) return;
    if (m_last_behind_event && now - *m_last_behind_event < BEHIND_WARN_EVERY_MS) return;
    m_last_behind_event = now;
    (void)m_events->send(LiveEvent{LiveEvent::FallingBehind{}});
  }

  const LiveWhisperEngine& m_engine;
  std::unique_ptr<LiveFrameReceiver> m_frames;
  std::unique_ptr<LiveEventSender> m_events;
  std::chrono::steady_clock::time_point m_started;
  std::optional<std::uint64_t> m_behind_since;
  std::optional<std::uint64_t> m_last_behind_event;
  std::vector<transcript::Segment> m_segments;
  // The open words of the last decode (stream time).
  std::vector<TimedWord> m_open;
  // The input has ended: what is decoded now is the last flush.
  bool m_ending = false;
};

}  // namespace

std::unique_ptr<LiveSession> make_live_whisper_session(const LiveWhisperEngine& engine,
                                                       std::unique_ptr<LiveFrameReceiver> frames,
                                                       std::unique_ptr<LiveEventSender> events) {
  return std::make_unique<LiveWhisperSession>(engine, std::move(frames), std::move(events));
}

}  // namespace tavik::providers_local::streaming

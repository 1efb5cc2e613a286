// One live session of the streaming recogniser. The session loads its own
// model, then repeats intake cycles: it takes the audio that has queued up,
// runs a decode turn over every complete window (the first window of a
// stream is 9000 samples, later ones 8960), turns the tokens into words and
// utterances, and sends Final, Interim, Stat, FallingBehind and Error
// events. A failed window resets the stream 40 samples before that window's
// end and the session goes on; the third failure in a row ends it.

#include "nemotron/live_session.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "log_targets.h"
#include "nemotron/nemotron_words.h"
#include "nemotron/utterance_builder.h"
#include "streaming/live_emit.h"
#include "tavik/base/log.h"
#include "tavik/providers_local/live_asr_stats.h"

namespace tavik::providers_local::nemotron {

namespace {

// Bounds the intake of one cycle, so that a long queue cannot hold off decoding indefinitely.
constexpr std::size_t MAX_DRAINED_VECTORS = 4097;
// Four windows of 560 ms.
constexpr std::uint64_t BACKLOG_LIMIT_MS = 2240;
constexpr auto BEHIND_DELAY = std::chrono::seconds(60);
constexpr auto BEHIND_REPEAT = std::chrono::seconds(30);

// Multiplies before dividing and rounds down: 8960 samples give 560 ms, and 9000 give 562.
std::int64_t samples_to_ms(std::uint64_t samples) { return static_cast<std::int64_t>(samples * 1000 / 16000); }

// Negative values become 0 and values too large for 32 bits become the maximum, so nothing wraps
// around.
std::uint32_t live_to_u32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// What completed an utterance that utterance_add_tokens handed out: a word
// after a pause (the short one counts once the utterance is long).
NemotronFinalOrigin gap_origin(const std::vector<TimedWord>& words) {
  // Needs at least one word, because front and back are read unchecked. The span runs from the
  // start of the first word to the end of the last.
  const std::int64_t span = words.back().end_ms - words.front().start_ms;
  return span >= LONG_UTTERANCE_MS ? NemotronFinalOrigin::LongUtterance : NemotronFinalOrigin::Pause;
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::uint64_t>(std::max<std::int64_t>(ms.count(), 0));
}

// Pushes the samples as real audio into the stream and decodes the windows
// they complete.
std::expected<std::vector<NemotronToken>, NemotronError> push_and_decode(NemotronLiveSession& session,
                                                                         std::span<const float> samples) {
  feed_nemotron_stream(session.stream, samples);
  auto result = decode_ready_windows(session.stream, session.model);
  // Raised on failure as well, because apply_decode_result works out the new stream's origin from
  // a count that includes the failed window.
  session.stream_samples += samples.size();
  return result;
}

}  // namespace

// The track position up to which audio has been decoded. With an origin of 8960 samples and two
// chunks done it is 560 + 1120 = 1680 ms.
std::int64_t NemotronLiveSession::position_ms() const {
  return samples_to_ms(origin_samples) + static_cast<std::int64_t>(stream.chunks_done) * WINDOW_MS;
}

// A reset sets stream_samples to 0, so the window after a failure has the longer first size again.
// The 40 samples kept back make up the difference: if samples 0 to 9000 fail, the next window
// covers 8960 to 17960 and ends where it would have ended anyway.
std::size_t NemotronLiveSession::window_samples() const {
  return stream_samples == 0 ? FIRST_WINDOW_SAMPLES : WINDOW_SAMPLES;
}

std::expected<std::size_t, std::string> apply_decode_result(
    NemotronLiveSession& session, std::expected<std::vector<NemotronToken>, NemotronError> result,
    std::uint64_t elapsed_ms, std::int64_t position_ms, bool full_window, DecodeTurnOutput& output) {
  if (result) {
    session.failure_streak = 0;
    // Token times count from the start of the current stream, so the origin is added to keep them
    // on the track clock across resets.
    const std::int64_t origin_ms = samples_to_ms(session.origin_samples);
    for (auto& token : *result) token.time_ms += origin_ms;
    // The chunks completed by this decode: going from 3 to 4 gives (2240 - 1680) / 560 = 1. A call
    // that completes none gives 0, and the loop below with its division is then skipped.
    const std::int64_t decoded = std::max<std::int64_t>(
        (static_cast<std::int64_t>(session.stream.chunks_done) * WINDOW_MS - position_ms) / WINDOW_MS, 0);
    // The time was measured for the whole call, so it is shared evenly and rounded down: 100 ms
    // over three chunks is booked as 33 each.
    for (std::int64_t i = 0; i < decoded; ++i)
      output.chunk_ms.push_back(elapsed_ms / static_cast<std::uint64_t>(decoded));
    output.events.emplace_back(TurnWords{std::move(*result)});
    return 0;
  }
  const NemotronError& error = result.error();
  ++session.failure_streak;
  TAVIK_LOG_WARN(log_target::REALTIME, "nemotron live: decode failed ({} in a row): {}", session.failure_streak,
                 error.to_string());
  // Tested before the reset, so the last failure does not build a stream that nobody would use.
  // The streak belongs to the session and not the stream, which is why it survives the resets in
  // between.
  if (session.failure_streak >= FAILURES_THAT_END) {
    return std::unexpected("decode failed " + std::to_string(session.failure_streak) +
                           " times in a row: " + error.to_string());
  }
  auto fresh = new_nemotron_stream();
  if (!fresh) return std::unexpected(fresh.error().to_string());
  session.stream = std::move(*fresh);
  // Must run before stream_samples is cleared. If the second window fails with 17960 samples
  // pushed from origin 0, the new origin is 17920. For a leftover or a flush nothing is kept, so
  // the origin moves to the end of all pushed audio.
  session.origin_samples += full_window ? session.stream_samples - FAILED_WINDOW_OVERLAP : session.stream_samples;
  session.stream_samples = 0;
  output.events.emplace_back(TurnFailure{error.to_string()});
  return full_window ? FAILED_WINDOW_OVERLAP : 0;
}

std::expected<DecodeTurnOutput, std::string> nemotron_decode_turn(NemotronLiveSession& session, bool ended) {
  DecodeTurnOutput output;
  std::size_t offset = 0;
  // The window size is asked for again on each pass, because the first push and any reset change
  // it.
  for (std::size_t n = session.window_samples(); session.pending_samples.size() >= offset + n;
       n = session.window_samples()) {
    // Counted from the start of the stream, without the origin, because apply_decode_result
    // compares it with chunks_done alone. It must be taken before the push moves that count.
    const std::int64_t position = static_cast<std::int64_t>(session.stream.chunks_done) * WINDOW_MS;
    const auto started = std::chrono::steady_clock::now();
    auto result = push_and_decode(session, std::span<const float>(session.pending_samples).subspan(offset, n));
    auto keep = apply_decode_result(session, std::move(result), ms_since(started), position, true, output);
    if (!keep) return std::unexpected(keep.error());
    // After a failure the offset steps back by the kept overlap: 0 + 9000 - 40 = 8960. The overlap
    // is smaller than any window, so the loop still moves forward.
    offset = offset + n - *keep;
  }
  // Erased once after the loop, so the remaining samples are shifted a single time however many
  // windows were decoded.
  session.pending_samples.erase(session.pending_samples.begin(),
                                session.pending_samples.begin() + static_cast<std::ptrdiff_t>(offset));
  if (ended) {
    // What is left is shorter than one window. It is pushed as real audio ahead of the flush, so
    // that the end of the recording is decoded too.
    const std::vector<float> rest = std::exchange(session.pending_samples, {});
    if (!rest.empty()) {
      const std::int64_t position = static_cast<std::int64_t>(session.stream.chunks_done) * WINDOW_MS;
      const auto started = std::chrono::steady_clock::now();
      auto result = push_and_decode(session, rest);
      auto keep = apply_decode_result(session, std::move(result), ms_since(started), position, false, output);
      if (!keep) return std::unexpected(keep.error());
    }
    // Taken afresh, because the leftover may have completed a chunk or, by failing, replaced the
    // stream. In the second case the flush runs on the new stream.
    const std::int64_t position = static_cast<std::int64_t>(session.stream.chunks_done) * WINDOW_MS;
    const auto started = std::chrono::steady_clock::now();
    auto result = flush_nemotron_stream(session.stream, session.model);
    auto keep = apply_decode_result(session, std::move(result), ms_since(started), position, false, output);
    if (!keep) return std::unexpected(keep.error());
  }
  return output;
}

namespace {

class NemotronRealtimeSession final : public LiveSession {
 public:
  NemotronRealtimeSession(const NemotronLiveEngine& engine, std::unique_ptr<LiveFrameReceiver> frames,
                          std::unique_ptr<LiveEventSender> events)
      : m_engine(engine), m_frames(std::move(frames)), m_events(std::move(events)) {}

  // Good for one run, since the receiver and the sender are released at the end.
  LiveSessionResult run() override {
    auto result = run_session();
    // The model and stream go with the session; the channels go first so
    // that no event can follow the result.
    m_session.reset();
    m_events.reset();
    m_frames.reset();
    return result;
  }

 private:
  // Returns the final segments of the whole session, or the error text that ended it. Each cycle
  // waits for one frame, drains what has queued behind it and decodes if a window is complete.
  LiveSessionResult run_session() {
    if (auto started = load(); !started) return std::unexpected(std::move(started).error());
    LiveAsrStats& stats = live_asr_stats();
    bool ended = false;
    while (!ended) {
      std::uint64_t backlog_ms = 0;
      if (auto frame = m_frames->recv()) {
        append(*frame);
        for (std::size_t drained = 0; drained < MAX_DRAINED_VECTORS; ++drained) {
          auto queued = m_frames->try_recv();
          if (!queued) break;
          append(*queued);
          // The frame that recv returned is left out, so a session that keeps up reports a backlog
          // of 0.
          backlog_ms += queued->size() * 1000 / 16000;
        }
      } else {
        // The cycle is finished and not broken off, so that turn() still decodes the rest, flushes
        // the stream and closes the open utterance.
        ended = true;
      }
      stats.backlog_ms.store(backlog_ms, std::memory_order_relaxed);
      stats.raise_backlog_max(backlog_ms);
      // Many cycles end without a decode and so without a Stat; the peak is held here until one is
      // sent.
      m_max_backlog_ms = std::max(m_max_backlog_ms, backlog_ms);

      if (m_session->pending_samples.size() >= m_session->window_samples() || ended) {
        if (auto turned = turn(ended, stats, backlog_ms); !turned) return std::unexpected(std::move(turned).error());
      }
      warn_if_behind(backlog_ms);
    }
    return std::move(m_history);
  }

  std::expected<void, std::string> load() {
    // The optional lets the result be declared outside the try block before there is a value. It
    // wraps an expected, hence the double dereference further down.
    std::optional<std::expected<NemotronModel, NemotronError>> model;
    try {
      model.emplace(nemotron_load_task(m_engine.model_folder()));
    } catch (const std::exception& e) {
      return std::unexpected(std::string("nemotron load join: ") + e.what());
    }
    if (!*model) return std::unexpected(model->error().to_string());
    auto stream = new_nemotron_stream();
    if (!stream) return std::unexpected(stream.error().to_string());
    m_session.emplace(NemotronLiveSession{std::move(**model), std::move(*stream), {}, 0, 0, 0});
    return {};
  }

  void append(const std::vector<std::int16_t>& frame) {
    const std::vector<float> samples = streaming::pcm_i16_to_f32(frame);
    m_session->pending_samples.insert(m_session->pending_samples.end(), samples.begin(), samples.end());
  }

  // Runs one decode turn and reports it in a fixed order: Stat first, then errors, finals and the
  // interim. An error returned from here ends the session, while a single failed window arrives as
  // an event in the output.
  std::expected<void, std::string> turn(bool ended, LiveAsrStats& stats, std::uint64_t backlog_ms) {
    NemotronTurnTiming timing;
    timing.taken = std::chrono::steady_clock::now();
    timing.backlog_ms = backlog_ms;
    // Taken before decoding, so that the Stat can give the audio covered by this turn as the
    // difference of two positions.
    const std::int64_t turn_start_ms = m_session->position_ms();
    std::expected<DecodeTurnOutput, std::string> output;
    try {
      output = nemotron_decode_turn(*m_session, ended);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("nemotron decode join: ") + e.what());
    }
    if (!output) return std::unexpected("nemotron: " + output.error());
    timing.decoded = std::chrono::steady_clock::now();
    const std::int64_t position = m_session->position_ms();

    // A turn that completed no window sends no Stat and leaves the backlog peak standing for the
    // next one.
    if (!output->chunk_ms.empty()) {
      std::vector<std::uint32_t> decode_ms;
      for (const std::uint64_t t : output->chunk_ms) {
        stats.decode_ms.store(t, std::memory_order_relaxed);
        stats.window_ms.store(static_cast<std::uint64_t>(WINDOW_MS), std::memory_order_relaxed);
        stats.decodes.fetch_add(1, std::memory_order_relaxed);
        // The limit keeps the unsigned time from turning negative in the signed cast.
        decode_ms.push_back(live_to_u32(static_cast<std::int64_t>(std::min<std::uint64_t>(t, INT64_MAX))));
      }
      (void)m_events->try_send(
          LiveEvent{LiveEvent::Stat{std::move(decode_ms), live_to_u32(position), live_to_u32(position - turn_start_ms),
                                    live_to_u32(static_cast<std::int64_t>(m_max_backlog_ms))}});
      m_max_backlog_ms = 0;
    }

    // Utterances are gathered over the whole turn, each with its origin, and sent in that order
    // afterwards.
    std::vector<std::pair<std::vector<TimedWord>, NemotronFinalOrigin>> completed;
    const auto take = [&completed](Utterances more, std::optional<NemotronFinalOrigin> origin) {
      for (auto& words : more) {
        // Must be worked out before the words are moved away. The argument of value_or is
        // evaluated even when an origin is given, so every utterance handed in needs at least one
        // word.
        const NemotronFinalOrigin settled = origin.value_or(gap_origin(words));
        completed.emplace_back(std::move(words), settled);
      }
    };
    // The order of the events matters: words decoded before a failure are added before that
    // failure flushes the builder, and words after it start afresh.
    for (auto& event : output->events) {
      if (auto* words = std::get_if<TurnWords>(&event)) {
        take(utterance_add_tokens(m_builder, words->tokens), std::nullopt);
      } else {
        (void)m_events->send(LiveEvent{LiveEvent::Error{"nemotron: " + std::get<TurnFailure>(event).text}});
        // The stream was reset here, so the pending words are closed and no utterance runs across
        // the break.
        take(utterance_flush_pending(m_builder), NemotronFinalOrigin::DecodeFailure);
      }
    }
    // Comes after all tokens of the turn, so that idleness is judged with the newest words in
    // place.
    take(utterance_close_idle(m_builder, position, ended),
         ended ? NemotronFinalOrigin::EndOfStream : NemotronFinalOrigin::Idle);
    for (const auto& [utterance, origin] : completed) {
      // emit_final_segment may leave the history unchanged, so the observer is called only if it
      // grew; back() is then the segment just added.
      const std::size_t before = m_history.size();
      streaming::emit_final_segment(utterance, m_events.get(), m_history);
      if (m_engine.final_observer() && m_history.size() > before) {
        m_engine.final_observer()({origin, m_history.back().start_ms, m_history.back().end_ms});
      }
    }

    // Read after the finished utterances have been taken out of the builder.
    auto interim = streaming::interim_event(utterance_current_words(m_builder));
    if (!interim) {
      // Forgetting the text lets the next utterance show an interim with the same words as the
      // last one, such as a repeated "yes".
      m_last_interim.clear();
    } else if (const auto& text = std::get<LiveEvent::Interim>(interim->value).segment.text; text != m_last_interim) {
      // The text refers into the event, so it is copied before the event is moved into send.
      m_last_interim = text;
      (void)m_events->send(std::move(*interim));
    }
    if (m_engine.turn_observer() && !output->chunk_ms.empty()) {
      timing.sent = std::chrono::steady_clock::now();
      timing.windows = output->chunk_ms.size();
      timing.position_ms = position;
      m_engine.turn_observer()(timing);
    }
    return {};
  }

  // FallingBehind goes out once the backlog has stayed above four windows
  // for a minute, then every 30 s while it lasts; one cycle without it
  // starts the minute again.
  void warn_if_behind(std::uint64_t backlog_ms) {
    if (backlog_ms <= BACKLOG_LIMIT_MS) {
      m_behind_since.reset();
      return;
    }
    // The time comes from the engine's clock, so a clock passed to the engine controls these
    // delays. With a steady backlog from 0 s the events fall due at 60, 90 and 120 s, and each
    // goes out on the first cycle at or after that time.
    const auto now = m_engine.now();
    if (!m_behind_since) m_behind_since = now;
    if (now - *m_behind_since < BEHIND_DELAY) return;
    if (m_last_behind_event && now - *m_last_behind_event < BEHIND_REPEAT) return;
    m_last_behind_event = now;
    (void)m_events->send(LiveEvent{LiveEvent::FallingBehind{}});
  }

  // Held by reference, so the engine must outlive the session.
  const NemotronLiveEngine& m_engine;
  std::unique_ptr<LiveFrameReceiver> m_frames;
  std::unique_ptr<LiveEventSender> m_events;
  // Empty until load() succeeds; append() and turn() use it unchecked and may run only after that.
  std::optional<NemotronLiveSession> m_session;
  UtteranceBuilder m_builder;
  std::vector<transcript::Segment> m_history;
  // The last interim text sent, kept so that an unchanged text is not sent again.
  std::string m_last_interim;
  std::uint64_t m_max_backlog_ms = 0;
  std::optional<std::chrono::steady_clock::time_point> m_behind_since;
  std::optional<std::chrono::steady_clock::time_point> m_last_behind_event;
};

}  // namespace

std::unique_ptr<LiveSession> make_nemotron_live_session(const NemotronLiveEngine& engine,
                                                        std::unique_ptr<LiveFrameReceiver> frames,
                                                        std::unique_ptr<LiveEventSender> events) {
  return std::make_unique<NemotronRealtimeSession>(engine, std::move(frames), std::move(events));
}

}  // namespace tavik::providers_local::nemotron

namespace tavik::providers_local {

// An empty clock is replaced by the steady clock, so now() can be called without a check.
NemotronLiveEngine::NemotronLiveEngine(std::filesystem::path model_folder, std::string label, LiveClock clock)
    : m_model_folder(std::move(model_folder)),
      m_label(std::move(label)),
      m_clock(clock ? std::move(clock) : LiveClock([] { return std::chrono::steady_clock::now(); })) {}

// Sessions read the observer through their reference to the engine, so it should be set before
// start(). An empty observer is skipped.
NemotronLiveEngine& NemotronLiveEngine::with_final_observer(NemotronFinalObserver observer) {
  m_final_observer = std::move(observer);
  return *this;
}

NemotronLiveEngine& NemotronLiveEngine::with_turn_observer(NemotronTurnObserver observer) {
  m_turn_observer = std::move(observer);
  return *this;
}

// The session keeps a reference to this engine, which must therefore live until the session is
// done.
std::unique_ptr<LiveSession> NemotronLiveEngine::start(std::uint32_t, std::unique_ptr<LiveFrameReceiver> frames,
                                                       std::unique_ptr<LiveEventSender> events) const {
  return nemotron::make_nemotron_live_session(*this, std::move(frames), std::move(events));
}

}  // namespace tavik::providers_local

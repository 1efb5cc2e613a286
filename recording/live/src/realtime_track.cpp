/*
 * Runs live recognition for one track. A polled task pulls frames from the source, feeds them to
 * an engine session on its own thread, and restarts or replaces a session that fails. Session
 * events go through one channel to a consumer spawned at the start, with times shifted to continue
 * across sessions. When recognition is given up, the task drains the source until it closes; in
 * the end it waits for the consumer before it completes. A session leaves its result under a mutex
 * and wakes the task.
 */
#include "tavik/live_pipeline/realtime_track.h"

#include <fmt/format.h>
#include <cmath>
#include <deque>

#include "live_runtime.h"
#include "log_targets.h"
#include "tavik/base/bounded_thread.h"
#include "tavik/base/log.h"
#include "tavik/recording/recording_diagnostics.h"
#include "tavik/live_pipeline/live_event_consumer.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/providers_local/live_asr_engine.h"
#include "tavik/recorder_services/anchor_clock.h"
#include "tavik/recorder_services/telemetry_record.h"
#include "tavik/recorder_services/wall_clock.h"
#include "tavik/transcript/cpu_runners.h"
#include "telemetry_track.h"
#include "ui_outbox.h"

namespace tavik::live_pipeline {
namespace {

using providers_local::LiveAsrEngine;
using providers_local::LiveEvent;
using providers_local::LiveSessionResult;
using EngineRef = std::shared_ptr<const LiveAsrEngine>;
using AudioSender = ChannelSender<std::vector<std::int16_t>>;
using AudioReceiver = ChannelReceiver<std::vector<std::int16_t>>;

// How long a stopped track waits for an engine session that does not end
// before leaving it to end on its own.
constexpr std::chrono::milliseconds SESSION_JOIN_LIMIT{1000};

// The engine's end of the track's audio.
class EngineFrames final : public providers_local::LiveFrameReceiver {
 public:
  explicit EngineFrames(AudioReceiver audio) : m_audio(std::move(audio)) {}
  std::optional<std::vector<std::int16_t>> recv() override { return m_audio.recv(); }
  std::optional<std::vector<std::int16_t>> try_recv() override {
    std::optional<std::vector<std::int16_t>> out;
    m_audio.try_recv(out);
    return out;
  }
  // The task lets go of the audio's sender only when the track's source
  // closed (the recording stopped) or the track went record-only.
  bool stop_requested() const override { return m_audio.senders_gone(); }

 private:
  AudioReceiver m_audio;
};

std::uint32_t add_ms(std::uint32_t value, std::uint64_t base) {
  // The sum is formed in 64 bits and then capped, so a time near the 32-bit limit stays at the
  // maximum instead of wrapping to a small value.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value + base, std::numeric_limits<std::uint32_t>::max()));
}

// The engine's end of the track's events. An attempt's times count from
// its own first sample; they are moved on by the audio earlier attempts
// were given so that the track's times never jump back.
class EngineEvents final : public providers_local::LiveEventSender {
 public:
  EngineEvents(LiveEventChannelSender events, std::uint64_t base_ms)
      : m_events(std::move(events)), m_base_ms(base_ms) {}
  bool send(LiveEvent event) override { return m_events.send(shift(std::move(event))); }
  bool try_send(LiveEvent event) override {
    LiveEvent shifted_event = shift(std::move(event));
    // Any status but Sent comes back as false, so the engine cannot tell a closed channel from one
    // that did not take the event.
    return m_events.try_send(shifted_event) == SendStatus::Sent;
  }

 private:
  LiveEvent shift(LiveEvent event) const {
    // The first session starts at base 0 and its events pass unchanged.
    if (m_base_ms == 0) return event;
    auto move_segment = [&](transcript::Segment& segment) {
      segment.start_ms = add_ms(segment.start_ms, m_base_ms);
      segment.end_ms = add_ms(segment.end_ms, m_base_ms);
      // Words carry times of their own on the track, so they need the same shift as their segment.
      for (transcript::Word& word : segment.words) {
        word.start_ms = add_ms(word.start_ms, m_base_ms);
        word.end_ms = add_ms(word.end_ms, m_base_ms);
      }
    };
    if (auto* interim = std::get_if<LiveEvent::Interim>(&event.value)) move_segment(interim->segment);
    if (auto* final = std::get_if<LiveEvent::Final>(&event.value)) move_segment(final->segment);
    if (auto* stat = std::get_if<LiveEvent::Stat>(&event.value))
      stat->window_end_ms = add_ms(stat->window_end_ms, m_base_ms);
    return event;
  }

  LiveEventChannelSender m_events;
  std::uint64_t m_base_ms;
};

// What a session thread leaves for the task.
struct AttemptOutcome {
  std::mutex mutex;
  // Empty while the session runs. The session thread fills it once, and take_result empties it
  // again, so an end is handled only once.
  std::optional<LiveSessionResult> result;
};

// What follows a failure while the source is still open: the same engine again, the next fallback,
// or no more recognition.
enum class Decision { RestartSame, TryNext, RecordOnly };
std::string_view decision_name(Decision decision) {
  switch (decision) {
    case Decision::RestartSame: return "RestartSame";
    case Decision::TryNext: return "TryNext";
    case Decision::RecordOnly: return "RecordOnly";
  }
  return "RecordOnly";
}

// One engine session on its own thread.
struct Attempt {
  AudioSender audio;
  std::shared_ptr<AttemptOutcome> outcome;
  base::BoundedThread thread;

  // Dropping the sender comes first, since that is what makes the session's receiver report a
  // requested stop. Joined in the other order, a session still waiting for audio would use up the
  // limit. The task that destroys an Attempt can block here for up to SESSION_JOIN_LIMIT.
  ~Attempt() {
    audio.reset();
    if (thread.running() && thread.join_for(SESSION_JOIN_LIMIT) == base::BoundedThread::End::Abandoned) {
      TAVIK_LOG_WARN(log_target::LIVE_PIPELINE,
                     "live pipeline: an engine session did not end in time; left to end on its own");
    }
  }
};

class RealtimeTask final : public LiveTask {
 public:
  RealtimeTask(std::shared_ptr<LiveRuntime> runtime, RealtimeTrackInputs inputs)
      : LiveTask(std::move(runtime)),
        m_in(std::move(inputs)),
        m_candidates(m_in.engines.fallbacks.begin(), m_in.engines.fallbacks.end()),
        m_engine(m_in.engines.primary) {}

 protected:
  bool poll() override {
    if (!m_started) start();
    while (true) {
      // No phase advances while the outbox holds events, so the messages queued by one step reach
      // the UI before the next step runs. The branches that continue come back here to flush what
      // they queued.
      if (!m_outbox.flush(m_in.ui, waker())) return false;
      switch (m_phase) {
        case Phase::Running:
          // A finished session is handled before more frames are forwarded, so frames still in the
          // source go to its replacement.
          if (auto result = take_result()) {
            on_attempt_end(std::move(*result));
            continue;
          }
          forward_frames();
          // The source's waker or the wake at the end of the session thread brings the task back.
          return false;
        case Phase::Draining:
          if (!drain()) return false;
          m_phase = Phase::Finishing;
          continue;
        case Phase::Finishing:
          if (!m_logged_return) {
            m_logged_return = true;
            TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "live pipeline: client.run() for {} returned Ok({} segments)",
                           live_track_name(m_in.track), m_segments);
          }
          // The attempt is already gone in this phase, so this drops the task's own event sender
          // and lets the consumer see its channel close. Completion is released only after the
          // consumer has set its flag, so whoever waits for it finds the events handled.
          m_events.reset();
          if (!m_consumer_ended->load()) return false;
          m_in.completion.reset();
          return true;
      }
    }
  }

 private:
  enum class Phase { Running, Draining, Finishing };

  void start() {
    m_started = true;
    // Channel and consumer are made once and serve all sessions of the track, so a change of
    // engine does not break the stream of events.
    auto [events, receiver] = make_live_channel<LiveEvent>(LIVE_EVENT_CHANNEL_CAPACITY);
    m_events = std::move(events);
    m_info = std::make_shared<ActiveEngineInfo>(m_engine->name(), m_engine->model());
    m_backend = std::make_shared<LiveBackendState>(m_in.clock);
    ConsumerInputs consumer;
    consumer.track = m_in.track;
    consumer.track_offset_ms = m_in.track_offset_ms;
    consumer.telemetry = m_in.telemetry;
    consumer.engine = m_info;
    consumer.backend = m_backend;
    consumer.levels = m_in.levels;
    consumer.transcript = m_in.transcript;
    consumer.echo_pool = m_in.echo_pool;
    consumer.casing = transcript::new_casing_state(m_in.vocabulary ? *m_in.vocabulary : std::vector<std::string>{});
    spawn_live_event_consumer(shared_runtime(), std::move(consumer), std::move(receiver), m_in.ui, m_consumer_ended,
                              waker());
    TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "live pipeline: calling client.run() for track {}",
                   live_track_name(m_in.track));
    begin_attempt();
  }

  void begin_attempt() {
    // Ends the previous session before the next one starts, so the two overlap only if the join
    // ran out of time.
    m_attempt.reset();
    auto [audio, audio_receiver] = make_live_channel<std::vector<std::int16_t>>();
    m_managed = m_engine->os_managed();
    // The audio already fed becomes the time base of the new session: 480000 samples at 16000 Hz
    // give 30000 ms, so its event at 200 ms is reported at 30200 ms. The lower bound of 1 avoids a
    // division by zero.
    const std::uint64_t base_ms = m_fed_samples * 1000 / std::max<std::uint32_t>(m_in.sample_rate, 1);
    auto session = m_engine->start(m_in.sample_rate, std::make_unique<EngineFrames>(std::move(audio_receiver)),
                                   std::make_unique<EngineEvents>(m_events, base_ms));
    auto attempt = std::make_unique<Attempt>();
    attempt->audio = std::move(audio);
    attempt->outcome = std::make_shared<AttemptOutcome>();
    const std::string thread_name = m_in.track == LiveTrack::Mic ? "tavik-live-mic" : "tavik-live-system";
    // The thread holds its own references to the engine, session, outcome and waker and uses
    // nothing of the task, so it can go on after an Attempt that stopped waiting for it.
    attempt->thread =
        base::BoundedThread(thread_name, [engine = m_engine, session = std::move(session), outcome = attempt->outcome,
                                          wake = waker()](std::stop_token) mutable {
          // The session decodes on this thread (and on the helper threads
          // it starts, which inherit its priority): captions may wait, the
          // recorder's capture and the page may not.
          transcript::lower_thread_priority();
          LiveSessionResult result = std::unexpected(std::string("the live session ended abnormally"));
          try {
            result = session->run();
          } catch (const std::exception& error) {
            result = std::unexpected(std::string(error.what()));
          }
          // Session and engine are released before the result is published, so the task does not
          // start a replacement while this thread still holds them.
          session.reset();
          engine.reset();
          {
            std::lock_guard lock(outcome->mutex);
            outcome->result = std::move(result);
          }
          // Called after the result is in place and the lock is released, so the poll it causes
          // finds the result without waiting for this thread.
          wake->wake();
        });
    m_attempt = std::move(attempt);
  }

  std::optional<LiveSessionResult> take_result() {
    if (!m_attempt) return std::nullopt;
    std::lock_guard lock(m_attempt->outcome->mutex);
    return std::exchange(m_attempt->outcome->result, std::nullopt);
  }

  void forward_frames() {
    // A demotion inside forward drops the audio sender and so ends this loop; frames left in the
    // source are dropped later by drain.
    while (m_attempt && m_attempt->audio && m_source_open) {
      std::optional<LiveFrame> frame;
      const RecvStatus status = m_in.source.try_recv(frame, waker());
      if (status == RecvStatus::Empty) return;
      if (status == RecvStatus::Closed) {
        m_source_open = false;
        // Tells the session that no more audio comes. The task stays in Running until the session
        // has delivered its result.
        m_attempt->audio.reset();
        return;
      }
      forward(std::move(*frame));
    }
  }

  void forward(LiveFrame frame) {
    // Gain is applied here only for engines that are not OS managed. A sample of 20000 with gain 2
    // becomes 40000 and is cut to 32767, where a plain conversion would not fit 16 bits.
    if (!m_managed && frame.gain != 1.0F && !frame.samples.empty()) {
      for (std::int16_t& sample : frame.samples) {
        const double scaled = std::round(static_cast<double>(sample) * frame.gain);
        sample = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
      }
    }
    // Taken before the samples are moved into the channel below.
    const std::uint64_t count = frame.samples.size();
    const auto offset = static_cast<std::uint32_t>(m_in.track_offset_ms ? m_in.track_offset_ms->load() : 0);
    const auto now_ms = static_cast<std::int64_t>(recorder_services::now_unix_ms());
    // The anchor clock is advanced for every frame, even with telemetry off, so its count stays
    // right if telemetry is enabled later; only the sending is skipped.
    for (const auto& anchor :
         recorder_services::advance_anchor_clock(m_anchor, count, m_in.sample_rate, offset, now_ms)) {
      if (!m_in.telemetry || !m_in.telemetry->enabled()) break;
      recorder_services::send_jsonl_line(
          *m_in.telemetry, recorder_services::telemetry_record(static_cast<std::uint64_t>(anchor.wall_ms),
                                                               recorder_services::telemetry_events::Anchor{
                                                                   telemetry_track(m_in.track), anchor.audio_ms}));
    }
    m_fed_samples += count;
    (void)m_attempt->audio.send(std::move(frame.samples));
    // Only the sender is dropped here. The session then ends by itself, and on_attempt_end sees
    // m_demoted and gives up instead of trying another engine.
    if (m_backend->sustained_falling_behind()) {
      m_attempt->audio.reset();
      m_demoted = true;
    }
  }

  // Takes and drops frames until the source closes; false while it is open.
  bool drain() {
    // The frames are of no use any more, but the source has to be read to its end to learn that
    // the recording stopped.
    while (true) {
      std::optional<LiveFrame> frame;
      const RecvStatus status = m_in.source.try_recv(frame, waker());
      if (status == RecvStatus::Empty) return false;
      if (status == RecvStatus::Closed) return true;
    }
  }

  // An empty message sends only the switch to "off", as for a backend that ended early without an
  // error. Both events are queued before the phase changes, so the poll loop delivers them before
  // it drains.
  void give_up(std::string_view message, std::size_t segments = 0) {
    m_segments = segments;
    if (!message.empty()) m_outbox.push(ui_events::Error{std::string(message), m_in.track});
    m_outbox.push(ui_events::EngineSwitched{"off", m_in.track});
    m_attempt.reset();
    m_phase = Phase::Draining;
  }

  // Sorts the end of a session by whether it failed, whether it was demoted and whether the source
  // is still open. Only a failure with the source open and no demotion leads to another session;
  // the other cases end recognition.
  void on_attempt_end(LiveSessionResult result) {
    const std::string_view track = live_track_name(m_in.track);
    if (!result) {
      const std::string& error = result.error();
      if (m_source_open && !m_demoted) {
        // An engine gets one restart, and only if it had produced output. With one fallback, an
        // engine that produced output and fails twice gives RestartSame and then TryNext; if the
        // fallback fails before any output, RecordOnly follows.
        const Decision decision = m_restarts == 0 && m_backend->produced_output.load(std::memory_order_relaxed)
                                      ? Decision::RestartSame
                                  : !m_candidates.empty() ? Decision::TryNext
                                                          : Decision::RecordOnly;
        TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live supervisor ({}): backend {} failed ({}) \u2192 {}", track,
                       m_engine->name(), error, decision_name(decision));
        switch (decision) {
          case Decision::RestartSame:
            ++m_restarts;
            begin_attempt();
            return;
          case Decision::TryNext: {
            EngineRef next = m_candidates.front();
            m_candidates.pop_front();
            // The message names the failed engine, so it is built before m_engine is replaced.
            m_outbox.push(ui_events::Error{switching_message(m_engine->model(), next->model()), m_in.track});
            m_outbox.push(ui_events::EngineSwitched{next->model(), m_in.track});
            m_info->set(next->name(), next->model());
            m_engine = std::move(next);
            m_restarts = 0;
            // Without this the new engine would inherit the old one's output flag and its streak
            // of falling behind, and could be restarted or demoted for them.
            m_backend->reset_backend_state();
            begin_attempt();
            return;
          }
          case Decision::RecordOnly: give_up(STOPPED_MESSAGE); return;
        }
      }
      TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live supervisor ({}): backend failed at close: {}", track, error);
      if (m_demoted) {
        give_up(PAUSED_MESSAGE);
        return;
      }
      // The recording has already stopped, so the failure is only logged and the UI gets no error
      // event.
      finish_run(0);
      return;
    }
    if (m_demoted) {
      TAVIK_LOG_WARN(log_target::LIVE_PIPELINE,
                     "live supervisor ({}): demoting to record-only \u2014 sustained falling-behind", track);
      give_up(PAUSED_MESSAGE, result->size());
      return;
    }
    // A session that ends without an error while audio is still coming is not restarted; the rest
    // of the track goes without captions.
    if (m_source_open) {
      TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live supervisor ({}): backend ended early; record-only remainder",
                     track);
      give_up({}, result->size());
      return;
    }
    finish_run(result->size());
  }

  // Goes past Draining, since both callers get here only after the source has closed.
  void finish_run(std::size_t segments) {
    m_segments = segments;
    m_attempt.reset();
    m_phase = Phase::Finishing;
  }

  std::shared_ptr<LiveRuntime> shared_runtime() { return runtime().shared_from_this(); }

  RealtimeTrackInputs m_in;
  std::deque<EngineRef> m_candidates;
  EngineRef m_engine;
  bool m_started = false;
  Phase m_phase = Phase::Running;
  LiveEventChannelSender m_events;
  // Shared with the consumer, which sees a new engine's names as soon as they are set.
  std::shared_ptr<ActiveEngineInfo> m_info;
  std::shared_ptr<LiveBackendState> m_backend;
  std::shared_ptr<std::atomic<bool>> m_consumer_ended = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Attempt> m_attempt;
  std::uint32_t m_restarts = 0;
  bool m_source_open = true;
  bool m_demoted = false;
  // Taken from the current engine at each begin_attempt and read for each frame.
  bool m_managed = false;
  // Counts over all sessions and is never reset, because begin_attempt derives the time base from
  // it.
  std::uint64_t m_fed_samples = 0;
  recorder_services::AnchorClock m_anchor;
  UiOutbox m_outbox;
  std::size_t m_segments = 0;
  bool m_logged_return = false;
};

}  // namespace

std::string switching_message(std::string_view failed_model, std::string_view next_model) {
  return fmt::format("{} failed to transcribe \u2014 switching to {}.", failed_model, next_model);
}

std::string_view live_track_name(LiveTrack track) { return recording::debug_form(telemetry_track(track)); }

void LiveBackendState::note_falling_behind() {
  const auto now = live_now(m_clock);
  std::lock_guard lock(m_mutex);
  // The first report opens a streak; later ones only move its last time.
  if (!m_behind_since) m_behind_since = now;
  m_behind_last = now;
}

bool LiveBackendState::sustained_falling_behind() {
  const auto now = live_now(m_clock);
  std::lock_guard lock(m_mutex);
  if (!m_behind_since) return false;
  // The clock is read before the lock is taken, so a report from another thread can be later than
  // now; the age then counts as zero rather than negative.
  const auto since_last = now > m_behind_last ? now - m_behind_last : std::chrono::steady_clock::duration::zero();
  // A long enough pause since the last report ends the streak, and the next report opens a new
  // one. Both durations are cut to whole seconds, so 4.9 s counts as 4.
  if (std::chrono::duration_cast<std::chrono::seconds>(since_last) >= BEHIND_GAP_ENDS_STREAK) {
    m_behind_since.reset();
    return false;
  }
  const auto streak = now > *m_behind_since ? now - *m_behind_since : std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::seconds>(streak) >= BEHIND_STREAK_DEMOTES;
}

void LiveBackendState::reset_backend_state() {
  produced_output.store(false, std::memory_order_relaxed);
  std::lock_guard lock(m_mutex);
  // m_behind_last may keep its old value, as it is not read while no streak is open.
  m_behind_since.reset();
}

void ActiveEngineInfo::set(std::string name, std::string model) {
  std::lock_guard lock(m_mutex);
  m_name = std::move(name);
  m_model = std::move(model);
}

std::pair<std::string, std::string> ActiveEngineInfo::get() const {
  // Both strings are copied under one lock, so a caller never gets the name of one engine with the
  // model of another.
  std::lock_guard lock(m_mutex);
  return {m_name, m_model};
}

void spawn_realtime_task(const std::shared_ptr<LiveRuntime>& runtime, RealtimeTrackInputs inputs) {
  TAVIK_LOG_INFO(log_target::LIVE_PIPELINE, "live pipeline: spawning realtime task for track {}",
                 live_track_name(inputs.track));
  runtime->spawn(std::make_shared<RealtimeTask>(runtime, std::move(inputs)));
}

}  // namespace tavik::live_pipeline

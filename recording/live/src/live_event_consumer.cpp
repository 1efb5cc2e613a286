/*
 * Turns the recognizer's events for one track into page events, transcript lines and telemetry.
 * ConsumerTask takes one event at a time, LiveEventConsumer::handle() shifts its times by the
 * track's offset, and handle_text() filters the text before anything is stored or shown. The
 * system track's consumer adds its finals to the echo pool, and the microphone's consumer checks
 * its own finals against that pool, so the two work together only through this shared object. A
 * final that is filtered out still yields an event, so that the page can drop its pending line.
 */
#include "tavik/live_pipeline/live_event_consumer.h"

#include <algorithm>
#include <limits>

#include "live_runtime.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/live_pipeline/realtime_track.h"
#include "tavik/recorder_services/telemetry_record.h"
#include "tavik/recorder_services/wall_clock.h"
#include "tavik/transcript/hallucination.h"
#include "tavik/transcript/live_promotion.h"
#include "tavik/transcript/segment_edit.h"
#include "telemetry_track.h"
#include "ui_outbox.h"

namespace tavik::live_pipeline {
namespace {

using providers_local::LiveEvent;
namespace te = recorder_services::telemetry_events;

// Adds in 64 bits and stops at the largest 32-bit value, so 4294967000 + 500 gives 4294967295 and
// does not wrap round to a time near zero.
std::uint32_t shifted(std::uint32_t value, std::uint32_t offset) {
  const std::uint64_t sum = std::uint64_t{value} + offset;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// The words carry their own absolute times, so they must move with the segment or they would fall
// outside it.
void shift_segment(transcript::Segment& segment, std::uint32_t offset) {
  segment.start_ms = shifted(segment.start_ms, offset);
  segment.end_ms = shifted(segment.end_ms, offset);
  for (transcript::Word& word : segment.words) {
    word.start_ms = shifted(word.start_ms, offset);
    word.end_ms = shifted(word.end_ms, offset);
  }
}

std::string_view event_name(const LiveEvent& event) {
  // Indexed by the variant's position, so the names must stay in the order of the alternatives in
  // LiveEvent, with one name for each.
  constexpr std::string_view NAMES[] = {"Interim", "Final", "FallingBehind", "Stat", "Error"};
  return NAMES[event.value.index()];
}

// The line as the live transcript file stores it, with the engine that
// produced it.
recording::LiveTranscriptLine with_engine(recording::LiveTranscriptLine line, const std::string& engine,
                                          const std::string& model) {
  line.engine = engine;
  line.model = model;
  return line;
}

// A final that is dropped settles its words as much as one that is shown:
// the page's pending line of the track goes (an interim without text),
// or it would stand for words that will never come.
LiveUiEvent withdrawn_interim(const transcript::Segment& segment, LiveTrack track) {
  return ui_events::Interim{segment.start_ms, segment.end_ms, std::nullopt, {}, track};
}

class ConsumerTask final : public LiveTask {
 public:
  ConsumerTask(std::shared_ptr<LiveRuntime> runtime, ConsumerInputs inputs, LiveEventReceiver events, LiveUiSender ui,
               std::shared_ptr<std::atomic<bool>> ended, std::shared_ptr<Waker> on_end)
      : LiveTask(std::move(runtime)),
        m_track(inputs.track),
        m_consumer(std::move(inputs)),
        m_events(std::move(events)),
        m_ui(std::move(ui)),
        m_ended(std::move(ended)),
        m_on_end(std::move(on_end)) {}

 protected:
  bool poll() override {
    while (true) {
      // Flushed before the next event is taken: while the page cannot keep up, no further events
      // are received and the outbox does not grow.
      if (!m_outbox.flush(m_ui, waker())) return false;
      std::optional<LiveEvent> event;
      const RecvStatus status = m_events.try_recv(event, waker());
      if (status == RecvStatus::Empty) return false;
      // The flush above has just returned true, so what the last event produced was dealt with
      // before the task ends.
      if (status == RecvStatus::Closed) break;
      if (auto ui = m_consumer.handle(std::move(*event))) m_outbox.push(std::move(*ui));
    }
    TAVIK_LOG_DEBUG(log_target::LIVE_PIPELINE, "live pipeline: consumer task for {} exiting", live_track_name(m_track));
    m_events.close();
    m_ui.reset();
    // The flag is set before the wake, so that the woken side finds it true.
    m_ended->store(true);
    if (m_on_end) m_on_end->wake();
    return true;
  }

 private:
  // Declared before m_consumer because members are initialised in this order, and the track is
  // read from inputs before inputs is moved away.
  LiveTrack m_track;
  LiveEventConsumer m_consumer;
  LiveEventReceiver m_events;
  LiveUiSender m_ui;
  UiOutbox m_outbox;
  std::shared_ptr<std::atomic<bool>> m_ended;
  std::shared_ptr<Waker> m_on_end;
};

}  // namespace

// Returns the event for the page, or nothing where the page has nothing to show. Only Interim,
// Final and Stat times are shifted, as the other kinds use none here.
std::optional<LiveUiEvent> LiveEventConsumer::handle(LiveEvent event) {
  // Read for each event, so an offset that becomes known later applies from then on. Without one
  // the times stay as they are.
  const auto offset = static_cast<std::uint32_t>(m_in.track_offset_ms ? m_in.track_offset_ms->load() : 0);
  const std::uint64_t now_ms = recorder_services::now_unix_ms();
  auto [engine, model] = m_in.engine->get();
  TAVIK_LOG_DEBUG(log_target::LIVE_PIPELINE, "live pipeline: consumer received {} {} event",
                  live_track_name(m_in.track), event_name(event));
  const bool telemetry = m_in.telemetry && m_in.telemetry->enabled();

  if (auto* interim = std::get_if<LiveEvent::Interim>(&event.value)) {
    shift_segment(interim->segment, offset);
    return handle_text(std::move(interim->segment), false, now_ms, engine, model);
  }
  if (auto* final = std::get_if<LiveEvent::Final>(&event.value)) {
    shift_segment(final->segment, offset);
    return handle_text(std::move(final->segment), true, now_ms, engine, model);
  }
  if (std::holds_alternative<LiveEvent::FallingBehind>(event.value)) {
    m_in.backend->note_falling_behind();
    return std::nullopt;
  }
  if (auto* stat = std::get_if<LiveEvent::Stat>(&event.value)) {
    if (telemetry) {
      // hop_ms, decode_ms and backlog_ms are durations and stay unshifted; only the window's end
      // is a point in time.
      te::Decode decode{telemetry_track(m_in.track),
                        engine,
                        shifted(stat->window_end_ms, offset),
                        stat->hop_ms,
                        stat->decode_ms,
                        stat->backlog_ms};
      recorder_services::send_jsonl_line(*m_in.telemetry, recorder_services::telemetry_record(now_ms, decode));
    }
    return std::nullopt;
  }
  // The last alternative left: std::get would throw if a further kind of event were added without
  // a branch above.
  auto& error = std::get<LiveEvent::Error>(event.value);
  TAVIK_LOG_WARN(log_target::LIVE_PIPELINE, "live transcribe error ({}): {}", live_track_name(m_in.track),
                 error.message);
  return ui_events::Error{std::move(error.message), m_in.track};
}

// Tells whether a microphone final repeats what the system track said. Two things must hold: the
// system was not silent around the segment, and its text scores at least ECHO_MATCH_SHARE against
// the pooled system lines. No score at all counts as no echo, so the text is kept.
bool LiveEventConsumer::is_pooled_echo(const transcript::Segment& segment) const {
  // Echo is the system's sound picked up by the microphone, so it lies
  // under the system's speech. Words alone do not tell: two people in turn
  // share most of their words, and a reply the other side's last 20 s
  // happen to hold is still the user's.
  if (m_in.echo_pool->system_silent_around(segment.start_ms, segment.end_ms)) return false;
  std::vector<transcript::PromoteLine> recent;
  for (EchoEntry& entry : m_in.echo_pool->snapshot()) {
    // A pooled entry has only a start time, which therefore stands for its end as well.
    recent.push_back({std::move(entry.text), {}, entry.start_ms, entry.start_ms, transcript::PromoteTrack::System});
  }
  const transcript::PromoteLine line{segment.text, {}, segment.start_ms, segment.end_ms, transcript::PromoteTrack::Mic};
  const std::optional<float> score = transcript::live_bleed_score(line, recent, ECHO_WINDOW_MS);
  return score && *score >= ECHO_MATCH_SHARE;
}

// Handles an interim or a final whose times are already shifted. The order matters: speech filter,
// echo test, casing, then transcript and telemetry, so a dropped text reaches neither the
// transcript nor the telemetry.
std::optional<LiveUiEvent> LiveEventConsumer::handle_text(transcript::Segment segment, bool final, std::uint64_t now_ms,
                                                          const std::string& engine, const std::string& model) {
  // Set before the filters: even text that is suppressed below shows that the backend delivers.
  m_in.backend->produced_output.store(true, std::memory_order_relaxed);
  const auto wall_ms = static_cast<std::int64_t>(now_ms);
  std::vector<recorder_services::WordEntry> stamped;
  if (final) {
    std::vector<recorder_services::FinalWord> words;
    for (const transcript::Word& word : segment.words) words.push_back({word.text, word.start_ms, word.end_ms});
    // Done before the filters can return, so the word tracker sees dropped finals as well as shown
    // ones.
    stamped = recorder_services::stamp_final_words(m_words, words);
  }
  // A quiet stretch is enough for a drop, whatever the text says; the text check runs only when
  // the level does not settle it. Without a level history the text decides alone.
  const bool not_speech = (m_in.levels && m_in.levels->is_energy_gated(segment.start_ms, segment.end_ms)) ||
                          transcript::filter_hallucinations(segment.text);
  if (not_speech) {
    // A dropped interim leaves the page as it is, since a later interim or the final will replace
    // the pending line. A dropped final has no successor, so it must withdraw that line.
    if (!final) return std::nullopt;
    TAVIK_LOG_DEBUG(log_target::LIVE_PIPELINE, "live: suppressed hallucination @{}ms: {}", segment.start_ms,
                    segment.text);
    return withdrawn_interim(segment, m_in.track);
  }

  recording::LiveTranscriptLine line;
  line.track = m_in.track;
  line.start_ms = segment.start_ms;
  line.end_ms = segment.end_ms;
  line.final = final;
  line.kind = final ? recording::LiveLineKind::Final : recording::LiveLineKind::Interim;
  line.received_at_ms = wall_ms;
  line.received_at_unix = wall_ms / 1000;

  if (!final) {
    // Interims note when words were first heard, and stamp_final_words() draws on this same state
    // once the final comes.
    recorder_services::track_interim_words(m_words, segment.text, wall_ms);
    line.text = segment.text;
    // The result is let go, so a failed append does not keep the line from the page.
    if (m_in.transcript) (void)m_in.transcript->append(with_engine(std::move(line), engine, model));
    return ui_events::Interim{segment.start_ms, segment.end_ms, segment.confidence, std::move(segment.text),
                              m_in.track};
  }

  // The pool receives the system's text before casing is applied, and the microphone's text is
  // compared in that same form. Interims have returned above and do not enter the pool.
  if (m_in.track == LiveTrack::System) {
    m_in.echo_pool->add(segment.start_ms, segment.text);
  } else if (is_pooled_echo(segment)) {
    TAVIK_LOG_DEBUG(log_target::LIVE_PIPELINE, "live mic: suppressed pooled echo @{}ms: {}", segment.start_ms,
                    segment.text);
    return withdrawn_interim(segment, m_in.track);
  }

  // Applied after the echo test and only to finals that are kept. The segment is touched only when
  // the casing changed something.
  const std::string cased = transcript::apply_casing(m_in.casing, segment.text);
  if (cased != segment.text) transcript::set_text_keep_words(segment, cased);
  line.text = segment.text;
  // Copied for the line, since segment.text is moved into the page's event below and stamped goes
  // to telemetry.
  for (const transcript::Word& word : segment.words) line.words.push_back({word.text, word.start_ms, word.end_ms});
  if (m_in.transcript) (void)m_in.transcript->append(with_engine(std::move(line), engine, model));
  // A final without words has nothing to stamp and sends no record.
  if (!stamped.empty() && m_in.telemetry && m_in.telemetry->enabled()) {
    recorder_services::send_jsonl_line(*m_in.telemetry,
                                       recorder_services::telemetry_record(
                                           now_ms, te::Words{telemetry_track(m_in.track), engine, std::move(stamped)}));
  }
  return ui_events::Final{segment.start_ms, segment.end_ms, segment.confidence, std::move(segment.text), m_in.track};
}

void spawn_live_event_consumer(const std::shared_ptr<LiveRuntime>& runtime, ConsumerInputs inputs,
                               LiveEventReceiver events, LiveUiSender ui, std::shared_ptr<std::atomic<bool>> ended,
                               std::shared_ptr<Waker> on_end) {
  // The task becomes the owner of both channel ends, while ended and on_end are shared with
  // whoever waits for it to finish.
  runtime->spawn(std::make_shared<ConsumerTask>(runtime, std::move(inputs), std::move(events), std::move(ui),
                                                std::move(ended), std::move(on_end)));
}

}  // namespace tavik::live_pipeline

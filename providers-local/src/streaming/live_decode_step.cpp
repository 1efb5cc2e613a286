/*
 * Takes one window of live audio from samples to events. A quiet window leaves early with at most
 * a forced cut; otherwise the step waits its turn at the shared lock, runs Whisper, and after a
 * success hands the words to the window, which sorts them into settled and open ones. The window
 * changes in just two places, the quiet cut and that hand-over, so an early return between them
 * leaves it as it was. Finals go out before the interim.
 */
#include "streaming/live_decode_step.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "streaming/live_emit.h"
#include "streaming/word_agreement.h"
#include "tavik/base/debug_text.h"
#include "tavik/base/log.h"
#include "tavik/providers_local/model_files.h"

namespace tavik::providers_local::streaming {

namespace {

constexpr std::string_view TRANSCRIBER_TARGET = "providers_local::streaming::transcriber";
constexpr std::string_view TRACE_TARGET = "live_asr";
// Keeps log10 away from zero: digital silence, or an empty window, reads as -180 dBFS instead of
// minus infinity.
constexpr float DBFS_FLOOR = 1e-9f;

float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

float dbfs(float value) { return 20.0f * std::log10(std::max(value, DBFS_FLOOR)); }

// Whole milliseconds, rounded down, and 0 if the clock ran backwards. A decode shorter than 1 ms
// therefore reports 0, which the session treats as no decode to publish.
std::uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void send_error(LiveEventSender* events, std::string message) {
  if (events != nullptr) (void)events->send(LiveEvent{LiveEvent::Error{std::move(message)}});
}

}  // namespace

LiveDecodeOutcome live_decode_step(SpeechWindow& window, const LiveSegmentRunner& runner, std::mutex& decode_lock,
                                   const LiveClock& clock, LiveEventSender* events,
                                   std::vector<transcript::Segment>& segments, const DecodeAbort& abort) {
  const bool speech =
      std::any_of(window.samples.begin(), window.samples.end(), [](float s) { return std::fabs(s) >= SPEECH_GATE; });
  if (base::log_enabled(base::LogLevel::Debug)) {
    const float peak = peak_of(window.samples);
    TAVIK_LOG_DEBUG(TRANSCRIBER_TARGET, "live gate: {} \u2014 window_peak={:.4f} ({:.1f} dBFS) win_samples={}",
                    speech ? "DECODE" : "SKIP (no speech)", peak, dbfs(peak), window.samples.size());
  }
  // The window counts its own cap cuts, so comparing the counter before and after the update tells
  // whether this step forced one.
  const std::uint64_t cap_cuts_before = window.cap_cuts;
  if (!speech) {
    // Nothing will shorten a quiet window but this: its cut keeps the
    // first decode after a long near-silence within the cap.
    LiveDecodeOutcome skipped;
    const std::vector<TimedWord> forced = cut_quiet_window(window);
    skipped.cap_cut = window.cap_cuts != cap_cuts_before;
    for (const auto& run : split_at_gaps(forced, FINAL_GAP_MS)) emit_final_segment(run, events, segments);
    return skipped;
  }

  LiveDecodeOutcome outcome;
  const auto wait_start = clock();
  std::unique_lock lock(decode_lock);
  outcome.locked = clock();
  outcome.wait_ms = ms_between(wait_start, outcome.locked);
  // The stop may have come during the wait for the lock, so it is checked before any costly work;
  // the outcome then carries the wait but `decoded` stays false.
  if (abort && abort()) return outcome;

  // The window keeps its own samples; Whisper gets a louder copy.
  const std::vector<float> samples = normalize_loudness(window.samples);
  // At 16 samples per millisecond, 24000 samples give 1500 ms; the segments' times are clamped to
  // this length before they become words.
  const auto window_ms = static_cast<std::int64_t>(samples.size()) * 1000 / 16000;
  const bool trace = live_trace_enabled();
  const float norm_peak = trace ? peak_of(samples) : 0.0f;

  const auto decode_start = clock();
  std::expected<std::vector<TimedSegment>, std::string> entries;
  try {
    entries = runner.run_segments(samples, abort, &outcome.phases);
  } catch (const std::exception& e) {
    send_error(events, std::string("whisper join: ") + e.what());
    return outcome;
  } catch (...) {
    send_error(events, "whisper join: unknown failure");
    return outcome;
  }
  if (!entries) {
    // A decode the session ended itself is no failure to report.
    if (!(abort && abort())) send_error(events, "whisper: " + entries.error());
    return outcome;
  }
  outcome.ran = clock();
  outcome.decode_ms = ms_between(decode_start, outcome.ran);
  // Released before the events go out: sending a Final can wait for channel space, and a slow
  // receiver must not hold up the decodes of other sessions. The early returns above release it
  // through the destructor.
  lock.unlock();
  // Whisper may end a decode it was asked to end as a success with what it
  // had: the window is left as it is.
  if (abort && abort()) return outcome;

  if (trace && base::log_enabled(base::LogLevel::Info)) {
    std::string text;
    for (const auto& entry : *entries) text += entry.text;
    TAVIK_LOG_INFO(TRACE_TARGET, "decode win={:.1f}s norm_peak={:.1f}dBFS wait={}ms decode={}ms text={}",
                   static_cast<float>(samples.size()) / 16000.0f, dbfs(norm_peak), outcome.wait_ms, outcome.decode_ms,
                   base::debug_quote(text));
  }

  auto [finals, interims] =
      live_speech_window(window, segments_to_words(clamp_segments(std::move(*entries), window_ms)));
  outcome.cap_cut = window.cap_cuts != cap_cuts_before;
  for (const auto& run : split_at_gaps(finals, FINAL_GAP_MS)) {
    const std::size_t before = segments.size();
    emit_final_segment(run, events, segments);
    // Counted by the growth of the list, not by runs, because a run whose words are all empty
    // after masking and trimming yields no segment.
    outcome.finals_sent += segments.size() - before;
  }
  if (auto interim = interim_event(interims); interim && events != nullptr) {
    (void)events->send(std::move(*interim));
    outcome.interim_sent = true;
  }
  outcome.sent = clock();
  outcome.interims = std::move(interims);
  outcome.decoded = true;
  return outcome;
}

}  // namespace tavik::providers_local::streaming

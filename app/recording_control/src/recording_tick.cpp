// The recording's tick: chunk rotation, audio warnings and the clock rule.

#include "tavik/recording_control/recording_tick.h"

#include <algorithm>
#include <condition_variable>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/json/writer.h"

namespace tavik::recording_control {

namespace {

namespace notices = recorder::audio_notices;

// The notice's kind: its name in lower case with hyphens between words.
struct KindName {
  // This name does not reach the page, as audio_warning_payload returns before the visit for this
  // notice. The overload is still needed, because std::visit must be able to call the visitor with
  // each alternative.
  std::string_view operator()(const notices::CodecDownshifted&) const { return "codec-downshifted"; }
  std::string_view operator()(const notices::MicFailedOver&) const { return "mic-failed-over"; }
  std::string_view operator()(const notices::MicMutedExternally&) const { return "mic-muted-externally"; }
  std::string_view operator()(const notices::MicVeryQuiet&) const { return "mic-very-quiet"; }
  std::string_view operator()(const notices::MicRetrying&) const { return "mic-retrying"; }
  std::string_view operator()(const notices::MicDeadAir&) const { return "mic-dead-air"; }
  std::string_view operator()(const notices::MicHeldByCall&) const { return "mic-held-by-call"; }
  std::string_view operator()(const notices::MicRecovered&) const { return "mic-recovered"; }
  std::string_view operator()(const notices::SystemAudioLost&) const { return "system-audio-lost"; }
  std::string_view operator()(const notices::SystemAudioRecovered&) const { return "system-audio-recovered"; }
  std::string_view operator()(const notices::ReconnectFailed&) const { return "reconnect-failed"; }
  std::string_view operator()(const notices::RecordingWriteFailed&) const { return "recording-write-failed"; }
};

std::string_view verdict_text(ClockVerdict verdict) { return verdict == ClockVerdict::Holds ? "holds" : "runs"; }

}  // namespace

// Gives nullopt for a notice the page is not told about. Other notices become an object with
// "kind" first; the three tested below add their own fields, and the rest carry the kind alone.
std::optional<std::string> audio_warning_payload(const recorder::AudioNotice& notice) {
  if (std::holds_alternative<notices::CodecDownshifted>(notice)) return std::nullopt;
  json::Writer w;
  w.begin_object();
  w.key("kind");
  w.string(std::visit(KindName{}, notice));
  if (const auto* failed_over = std::get_if<notices::MicFailedOver>(&notice)) {
    w.key("to");
    w.string(failed_over->to);
    w.key("id");
    w.u64(failed_over->id);
  } else if (const auto* reconnect = std::get_if<notices::ReconnectFailed>(&notice)) {
    w.key("track");
    w.string(reconnect->track == audio_engine::Track::System ? "System" : "Mic");
  } else if (const auto* failed = std::get_if<notices::RecordingWriteFailed>(&notice)) {
    w.key("track");
    w.string(failed->track == audio_engine::Track::System ? "System" : "Mic");
    w.key("message");
    w.string(failed->message);
  }
  w.end_object();
  return w.take_text();
}

void handle_audio_notices(const std::vector<recorder::AudioNotice>& notices, const EventSink& emit,
                          const std::function<void(std::string_view mac_stem)>& pin_cvsd) {
  for (const auto& notice : notices) {
    // A codec change is handled here by pinning the device and is not sent as a warning; the loop
    // goes on with the next notice.
    if (const auto* downshift = std::get_if<notices::CodecDownshifted>(&notice)) {
      if (pin_cvsd) pin_cvsd(downshift->mac_stem);
      TAVIK_LOG_INFO(log_target::RECORDING, "bt prefs: {} pinned to CVSD on this machine", downshift->mac_stem);
      continue;
    }
    TAVIK_LOG_INFO(log_target::RECORDING, "{}", recorder::audio_notice_sent_line(notice));
    if (auto payload = audio_warning_payload(notice); payload && emit) emit("audio-warning", std::move(*payload));
  }
}

// Compares the time the page's clock would show with the audio really recorded. Example: an anchor
// running since 1000 with 5000 ms recorded shows 8000 at time 4000. If only 5000 ms are real and
// the tolerance is below 3000, the verdict is Holds and the new anchor stands still at 5000. A
// difference within the tolerance gives nullopt and leaves the anchor alone.
std::optional<ClockCorrection> clock_correction(const ClockAnchor& anchor, std::int64_t now_unix_ms,
                                                std::uint64_t real_ms) {
  const std::uint64_t now = now_unix_ms > 0 ? static_cast<std::uint64_t>(now_unix_ms) : 0;
  std::uint64_t shown = anchor.recorded_ms;
  std::optional<ClockVerdict> verdict;
  if (anchor.running) {
    const std::uint64_t since = anchor.since_unix_ms > 0 ? static_cast<std::uint64_t>(anchor.since_unix_ms) : 0;
    // A wall clock set back behind the anchor adds nothing; the unsigned subtraction would
    // otherwise wrap to a huge value.
    shown += now > since ? now - since : 0;
    if (shown > real_ms + CLOCK_TOLERANCE_MS) {
      verdict = ClockVerdict::Holds;
    } else if (real_ms > shown + CLOCK_TOLERANCE_MS) {
      verdict = ClockVerdict::Runs;
    }
  } else if (real_ms > shown) {
    // A held clock has no tolerance: a single new millisecond of audio sets it running again.
    verdict = ClockVerdict::Runs;
  }
  if (!verdict) return std::nullopt;
  // The new anchor starts from the real length, not the shown one, so an earlier error is not
  // carried into the next comparison.
  return ClockCorrection{*verdict, shown, ClockAnchor{*verdict == ClockVerdict::Runs, now_unix_ms, real_ms}};
}

std::optional<recording::RecordingSnapshot> recording_clock_check(ActiveRecordingHandle& handle) {
  std::lock_guard lock(handle.mutex());
  auto& slot = handle.slot();
  if (!slot || slot->recorder->state() != recorder::RecorderState::Recording) return std::nullopt;
  const std::int64_t now = recording::wall_clock_unix_ms();
  const std::uint64_t real = recorder::compute_recorded_ms(*slot->recorder);
  const auto correction = clock_correction(slot->anchor, now, real);
  if (!correction) return std::nullopt;
  TAVIK_LOG_INFO(log_target::RECORDING, "recording clock: {} at {} ms of audio (showed {} ms)",
                 verdict_text(correction->verdict), real, correction->shown_ms);
  // The anchor is stored before the snapshot is built, since build_recording_snapshot reads
  // anchor.running to decide whether the page's clock runs. take_recording_snapshot would not do
  // here: it makes a new anchor from the recorder's state and would undo a Holds verdict.
  slot->anchor = correction->anchor;
  return build_recording_snapshot(*slot, now, real);
}

// Must be called without the handle's lock, because change_state takes it. One pause answers the
// whole batch, however many write failures it holds, and the log names the first. A refused pause
// is logged and the tick carries on.
void RecordingControl::pause_after_write_failure(const std::vector<recorder::AudioNotice>& notices) {
  const auto failed = std::find_if(notices.begin(), notices.end(), [](const recorder::AudioNotice& notice) {
    return std::holds_alternative<notices::RecordingWriteFailed>(notice);
  });
  if (failed == notices.end()) return;
  // Nothing more can be written: the recording pauses with every whole
  // piece of audio kept, so the page shows it paused and offers to finish
  // it (or to resume once there is room again).
  TAVIK_LOG_WARN(log_target::RECORDING, "recording: its audio could not be written ({}); pausing",
                 std::get<notices::RecordingWriteFailed>(*failed).message);
  if (auto paused = change_state(true, true); !paused) {
    TAVIK_LOG_WARN(log_target::RECORDING, "recording: the pause after the write failure: {}",
                   foundation::display_app_error(paused.error()));
  }
}

void RecordingControl::start_tick(std::string session_id) {
  std::lock_guard lock(m_tick_mutex);
  // The previous recording's tick ends by itself once its session is gone.
  if (m_tick.joinable()) {
    // The old tick is joined before the flag is raised: its exit clears m_tick_alive, and a late
    // clear would mark the new tick as gone.
    m_tick.request_stop();
    m_tick.join();
  }
  // Set before the thread exists, so that a tick ending at once still leaves the flag false.
  m_tick_alive.store(true);
  m_tick = base::start_named_thread(
      "tavik-rec-tick", [this, session_id = std::move(session_id)](std::stop_token stop) { tick(session_id, stop); });
}

void RecordingControl::tick(const std::string& session_id, std::stop_token stop) {
  // Clears the flag on whichever return ends the tick, be it a stop request or a changed session.
  struct Alive {
    std::atomic<bool>& flag;
    ~Alive() {
      TAVIK_LOG_INFO(log_target::RECORDING, "recording tick: exited");
      flag.store(false);
    }
  } alive{m_tick_alive};
  std::mutex sleep_mutex;
  std::condition_variable_any sleep;
  while (!stop.stop_requested()) {
    // The next deadline is taken after the work: the period is the
    // interval plus the time the work took.
    {
      std::unique_lock lock(sleep_mutex);
      // The predicate is constantly false, so the wait ends by the interval running out or by a
      // stop request, which wakes it early. This keeps the join in start_tick and in the
      // destructor from waiting out a full interval.
      sleep.wait_for(lock, stop, m_services.tick_interval, [] { return false; });
    }
    if (stop.stop_requested()) return;
    std::vector<recorder::AudioNotice> notices;
    {
      // The lock covers just the recorder work. It is released before the steps below, since the
      // clock check and the pause lock the handle themselves.
      std::lock_guard lock(m_handle.mutex());
      auto& slot = m_handle.slot();
      // The tick belongs to one recording and ends with it.
      if (!slot || slot->session_id != session_id) return;
      // A failed rotation does not end the tick: the notices are still drained, and rotation is
      // tried again on the next round.
      if (auto rotated = recorder::rotate_chunk_if_due(*slot->recorder); !rotated) {
        TAVIK_LOG_WARN(log_target::RECORDING, "chunk rotation failed: {}", rotated.error().to_string());
      }
      notices = recorder::drain_audio_notices(*slot->recorder);
    }
    if (auto snapshot = recording_clock_check(m_handle)) emit_snapshot(snapshot);
    handle_audio_notices(notices, m_services.emit, m_services.pin_bt_codec);
    // Comes after the notices are sent, so the page gets the write failure's warning before the
    // snapshot that shows the recording paused.
    pause_after_write_failure(notices);
  }
}

}  // namespace tavik::recording_control

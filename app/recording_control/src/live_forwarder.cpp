// The live event forwarder: one thread per recording that turns the live
// pipeline's events into window events.

#include "tavik/recording_control/live_forwarder.h"

#include <chrono>
#include <cmath>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/json/writer.h"

namespace tavik::recording_control {

namespace {

// How often a waiting forwarder looks at its stop request.
constexpr std::chrono::milliseconds STOP_POLL{250};

using namespace live_pipeline::ui_events;

// Every track other than System is reported as "mic".
std::string_view track_text(live_pipeline::LiveTrack track) {
  return track == live_pipeline::LiveTrack::System ? "system" : "mic";
}

// JSON has no form for NaN or infinity, so those are written as null, just like a missing value.
void finite_or_null(json::Writer& w, std::optional<float> value) {
  if (value && std::isfinite(*value)) {
    w.f64(static_cast<double>(*value));
  } else {
    w.null();
  }
}

// The members are written in byte order of their names.
template <class Line>
LiveSegmentPayload line_payload(const Line& line, std::string_view type) {
  // Serves both Interim and Final, which share the members used here. A line with confidence 0.5
  // from 1000 to 1500 ms gives confidence, end_ms, start_ms, text and type in that order; the
  // track is returned beside the JSON, not inside it.
  json::Writer w;
  w.begin_object();
  w.key("confidence");
  finite_or_null(w, line.confidence);
  w.key("end_ms");
  w.u64(line.end_ms);
  w.key("start_ms");
  w.u64(line.start_ms);
  w.key("text");
  w.string(line.text);
  w.key("type");
  w.string(type);
  w.end_object();
  return {std::string(track_text(line.track)), w.take_text()};
}

// Sets the recording's live mode label and takes the snapshot that shows
// it; none when no recording is held.
std::optional<recording::RecordingSnapshot> switch_label(ActiveRecordingHandle& handle, const std::string& model) {
  // The label and its snapshot are taken under one lock, so the snapshot shows this label and the
  // recording cannot be removed in between. The lock is gone before the caller emits, which keeps
  // the event sink from running under it.
  std::lock_guard lock(handle.mutex());
  auto& slot = handle.slot();
  if (!slot) return std::nullopt;
  slot->live_mode_label = model;
  return take_recording_snapshot(*slot);
}

// Sends one event to the window under the name that fits its kind. Engine switches, silence and
// levels are handled first, each with an early return; what is left is either a transcript event
// or has no payload and is dropped.
void forward_one(const live_pipeline::LiveUiEvent& event, ActiveRecordingHandle& handle, const EventSink& emit) {
  if (const auto* switched = std::get_if<EngineSwitched>(&event)) {
    if (auto snapshot = switch_label(handle, switched->model)) {
      emit("recording:snapshot", recording::recording_snapshot_event_payload(*snapshot));
    }
    return;
  }
  if (const auto* silent = std::get_if<MicSilent>(&event)) {
    TAVIK_LOG_WARN(log_target::RECORDING, "live event forwarder: mic silent after {}ms", silent->elapsed_ms);
    json::Writer w;
    w.begin_object();
    w.key("elapsed_ms");
    w.u64(silent->elapsed_ms);
    w.end_object();
    emit("recording:mic-silent", w.take_text());
    return;
  }
  if (const auto* level = std::get_if<MicLevel>(&event)) {
    emit("recording:mic-level", mic_level_payload(level->peak));
    return;
  }
  auto payload = live_event_payload(event);
  if (!payload) return;
  TAVIK_LOG_DEBUG(log_target::RECORDING, "live event forwarder: emitting {} event for track={}",
                  live_pipeline::live_ui_event_type(event), payload->track);
  emit("transcript:segment", transcript_segment_payload(*payload));
}

}  // namespace

// Gives a payload for interim lines, final lines and errors. Other events yield nothing, which is
// how forward_one knows there is no transcript event to send.
std::optional<LiveSegmentPayload> live_event_payload(const live_pipeline::LiveUiEvent& event) {
  if (const auto* interim = std::get_if<Interim>(&event)) return line_payload(*interim, "interim");
  if (const auto* final_line = std::get_if<Final>(&event)) return line_payload(*final_line, "final");
  if (const auto* error = std::get_if<Error>(&event)) {
    json::Writer w;
    w.begin_object();
    w.key("message");
    w.string(error->message);
    w.key("type");
    w.string("error");
    w.end_object();
    return LiveSegmentPayload{std::string(track_text(error->track)), w.take_text()};
  }
  return std::nullopt;
}

std::string transcript_segment_payload(const LiveSegmentPayload& payload) {
  // The inner object is already JSON text; it follows the track as is.
  std::string text = "{\"track\":";
  // No quotes are added around the track here, so append_escaped has to write them along with the
  // escaped text.
  json::append_escaped(text, payload.track);
  return text + ",\"kind\":" + payload.kind_json + "}";
}

std::string mic_level_payload(float peak) {
  json::Writer w;
  w.begin_object();
  w.key("peak");
  finite_or_null(w, peak);
  w.end_object();
  return w.take_text();
}

// Runs until the sender side closes or a stop is requested. The stop is looked at after a wait
// that brought nothing, so events already queued are forwarded first, and a quiet forwarder
// notices the request within about 250 ms.
void forward_live_events(live_pipeline::LiveUiReceiver& receiver, ActiveRecordingHandle& handle, const EventSink& emit,
                         std::stop_token stop) {
  TAVIK_LOG_INFO(log_target::RECORDING, "live event forwarder: started");
  // Wrapping the sink here lets forward_one emit without testing for an unset one; events are then
  // consumed and discarded.
  const EventSink send = [&emit](std::string_view event, std::string payload) {
    if (emit) emit(event, std::move(payload));
  };
  for (;;) {
    std::optional<live_pipeline::LiveUiEvent> item;
    const auto status = receiver.recv_until(std::chrono::steady_clock::now() + STOP_POLL, item);
    if (status == live_pipeline::RecvStatus::Closed) break;
    if (status == live_pipeline::RecvStatus::Empty) {
      if (stop.stop_requested()) break;
      continue;
    }
    forward_one(*item, handle, send);
  }
  TAVIK_LOG_INFO(log_target::RECORDING, "live event forwarder: exited");
}

}  // namespace tavik::recording_control

namespace tavik::recording_control {

// Starts the thread for a new recording's events. The mutex keeps two starts from replacing
// m_forwarder at once, and the join under it ensures that one forwarder at a time uses the handle
// and the alive flag.
void RecordingControl::start_forwarder(live_pipeline::LiveUiReceiver receiver) {
  std::lock_guard lock(m_forwarder_mutex);
  // The previous recording's pipeline has ended with its teardown, which
  // the start waited for; its forwarder is leaving or gone.
  if (m_forwarder.joinable()) m_forwarder.join();
  // Set before the thread starts: a forwarder that finds its receiver closed may end at once, and
  // a later store here would overwrite its false and leave the flag stuck at true.
  m_forwarder_alive.store(true);
  m_forwarder = base::start_named_thread(
      "tavik-live-forward",
      [this, receiver = std::make_shared<live_pipeline::LiveUiReceiver>(std::move(receiver))](std::stop_token stop) {
        // The destructor clears the flag however the body is left. It holds a reference to a
        // member, and the body uses other members too, so this object must outlive the thread.
        struct Alive {
          std::atomic<bool>& flag;
          ~Alive() { flag.store(false); }
        } alive{m_forwarder_alive};
        forward_live_events(*receiver, m_handle, m_services.emit, stop);
      });
}

}  // namespace tavik::recording_control

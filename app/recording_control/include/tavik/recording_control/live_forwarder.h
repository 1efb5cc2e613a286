#pragma once
// The live pipeline's events on their way to the page: caption lines and
// recogniser errors as "transcript:segment", the microphone's level as
// "recording:mic-level", the news that it went silent as
// "recording:mic-silent", and a switch of the live engine as a fresh
// "recording:snapshot" carrying the new live mode label.
//
// The forwarder adds no filtering of its own: every event that arrives is
// sent, in arrival order, and the events still queued when the live
// pipeline closes its channel are sent before it ends.
//
// Log lines use the target commands::recording.
//
// Thread contract: forward_live_events is the body of one plain thread per
// recording; it takes the handle's mutex only for a label change and its
// snapshot, and never emits with it held.

#include <optional>
#include <stop_token>
#include <string>

#include "tavik/live_pipeline/live_ui_event.h"
#include "tavik/recording_control/active_recording.h"
#include "tavik/recording_control/recording_control.h"

namespace tavik::recording_control {

// The "kind" object of a caption or error event and its track ("mic" or
// "system"); none for the other events.
struct LiveSegmentPayload {
  std::string track;
  std::string kind_json;
};
std::optional<LiveSegmentPayload> live_event_payload(const live_pipeline::LiveUiEvent& event);

// The whole "transcript:segment" payload: {"track":…,"kind":{…}}.
std::string transcript_segment_payload(const LiveSegmentPayload& payload);

// {"peak": number or null}: a level that is not a finite number is null.
std::string mic_level_payload(float peak);

// Forwards until the channel is closed and empty, or until `stop` is asked
// for (the application's end).
void forward_live_events(live_pipeline::LiveUiReceiver& receiver, ActiveRecordingHandle& handle, const EventSink& emit,
                         std::stop_token stop = {});

}  // namespace tavik::recording_control

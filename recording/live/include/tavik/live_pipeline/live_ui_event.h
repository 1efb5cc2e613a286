#pragma once
// What the live pipeline tells the user interface while a recording runs:
// caption lines (interim and final), recogniser errors, switches of the
// live engine ("off" when live transcription stops), the microphone's
// level and the news that the microphone went silent. Recording control
// creates the bounded UI channel, hands its sender to the live pipeline
// and forwards every event to the page; the channel closes when the
// pipeline has ended and dropped its senders.
//
// Serialised with the member "type" ("interim", "final", "error",
// "engine_switched", "mic_silent", "mic_level") before the event's own
// members.
//
// Thread contract: plain values; the channel is live_channel.h's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tavik/json/json.h"
#include "tavik/live_pipeline/live_channel.h"
#include "tavik/recording/live_transcript_line.h"

namespace tavik::live_pipeline {

using recording::LiveTrack;

namespace ui_events {
// A caption line; times in milliseconds on the session timeline. An
// interim without text withdraws the track's pending line (its words were
// dropped as not speech or as echo).
struct Interim {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::optional<float> confidence;
  std::string text;
  LiveTrack track = LiveTrack::Mic;
  bool operator==(const Interim&) const = default;
};
struct Final {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::optional<float> confidence;
  std::string text;
  LiveTrack track = LiveTrack::Mic;
  bool operator==(const Final&) const = default;
};
// A line for the user; never an engine's raw failure text.
struct Error {
  std::string message;
  LiveTrack track = LiveTrack::Mic;
  bool operator==(const Error&) const = default;
};
// The live mode label: the model label now transcribing, "off" when live
// transcription of the track stopped.
struct EngineSwitched {
  std::string model;
  LiveTrack track = LiveTrack::Mic;
  bool operator==(const EngineSwitched&) const = default;
};
// The microphone stopped delivering or went silent, at this many
// milliseconds into the recording.
struct MicSilent {
  std::uint64_t elapsed_ms = 0;
  bool operator==(const MicSilent&) const = default;
};
// The microphone's latest peak, 0 … 1, at most every 80 ms.
struct MicLevel {
  float peak = 0;
  bool operator==(const MicLevel&) const = default;
};
}  // namespace ui_events

using LiveUiEvent = std::variant<ui_events::Interim, ui_events::Final, ui_events::Error, ui_events::EngineSwitched,
                                 ui_events::MicSilent, ui_events::MicLevel>;

// Room of the UI channel: senders wait when the page falls this far behind
// (the level meter's events are dropped instead).
inline constexpr std::size_t LIVE_UI_CHANNEL_CAPACITY = 256;

using LiveUiSender = ChannelSender<LiveUiEvent>;
using LiveUiReceiver = ChannelReceiver<LiveUiEvent>;

inline std::pair<LiveUiSender, LiveUiReceiver> make_live_ui_channel(std::size_t capacity = LIVE_UI_CHANNEL_CAPACITY) {
  return make_live_channel<LiveUiEvent>(capacity);
}

// The event's "type" text.
std::string_view live_ui_event_type(const LiveUiEvent& event);

namespace ui_events {
// The record hooks live beside the alternatives, where lookup finds them.
const json::Record<Interim>& json_record(json::Tag<Interim>);
const json::Record<Final>& json_record(json::Tag<Final>);
const json::Record<Error>& json_record(json::Tag<Error>);
const json::Record<EngineSwitched>& json_record(json::Tag<EngineSwitched>);
const json::Record<MicSilent>& json_record(json::Tag<MicSilent>);
const json::Record<MicLevel>& json_record(json::Tag<MicLevel>);
const json::TaggedEnum<LiveUiEvent>& json_tagged(json::Tag<LiveUiEvent>);
}  // namespace ui_events

}  // namespace tavik::live_pipeline

#pragma once
// DeviceEvent: the one value type of the audio engine's event channels.
// The topology watcher reports device arrivals, removals, default changes
// and microphone volume changes with it; a capture stream reports that it
// died while recording. Some kinds are produced by code outside the audio
// engine and travel the same channels. Each event owns its texts, so a copy
// is independent of the original.
//
// Keys use the texts of CaptureSource::key: a microphone's key is its
// endpoint id, an output's key its endpoint id followed by ".monitor".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/channel.h"

namespace tavik::audio_engine {

// Why a capture stream ended: an error of the audio server (with its text),
// the target device gone, or no frames for too long. A text alone converts
// to an error, so a capture thread can report its error's text as it is.
struct StreamEnd {
  enum class Kind : std::uint8_t { TargetGone, Error, NoFrames };
  Kind kind = Kind::Error;
  std::string text;  // Error only

  StreamEnd() = default;
  StreamEnd(std::string error_text) : text(std::move(error_text)) {}  // NOLINT: implicit on purpose
  StreamEnd(const char* error_text) : text(error_text) {}             // NOLINT: implicit on purpose
  StreamEnd(Kind end_kind, std::string error_text = {}) : kind(end_kind), text(std::move(error_text)) {}
  static StreamEnd target_gone() { return StreamEnd(Kind::TargetGone); }
  static StreamEnd no_frames() { return StreamEnd(Kind::NoFrames); }
  bool operator==(const StreamEnd&) const = default;
};

}  // namespace tavik::audio_engine

namespace tavik::audio_engine::device_events {

struct DeviceAdded {
  DeviceKey key;
  SourceKind kind;
  bool operator==(const DeviceAdded&) const = default;
};
struct DeviceRemoved {
  DeviceKey key;
  bool operator==(const DeviceRemoved&) const = default;
};
struct DefaultInputChanged {
  std::optional<DeviceKey> key;
  bool operator==(const DefaultInputChanged&) const = default;
};
struct DefaultOutputChanged {
  std::optional<DeviceKey> key;
  OutputClass output_class;
  bool operator==(const DefaultOutputChanged&) const = default;
};
struct ProfileChanged {
  std::string card;
  bool operator==(const ProfileChanged&) const = default;
};
struct VolumeChanged {
  DeviceKey key;
  float volume;  // master volume scalar, 0.0 … 1.0
  bool muted;
  bool operator==(const VolumeChanged&) const = default;
};
struct StreamDied {
  Track track;
  StreamEnd reason;
  bool operator==(const StreamDied&) const = default;
};
struct SilenceStarted {
  Track track;
  bool operator==(const SilenceStarted&) const = default;
};
struct SilenceEnded {
  Track track;
  bool operator==(const SilenceEnded&) const = default;
};
struct QuietStarted {
  Track track;
  bool operator==(const QuietStarted&) const = default;
};
struct QuietEnded {
  Track track;
  bool operator==(const QuietEnded&) const = default;
};
struct DeadAirStarted {
  Track track;
  bool operator==(const DeadAirStarted&) const = default;
};
struct DeadAirEnded {
  Track track;
  bool operator==(const DeadAirEnded&) const = default;
};
struct SinkInputAdded {
  std::uint32_t stream_id;
  bool operator==(const SinkInputAdded&) const = default;
};
// The machine slept: gap is how much longer the wall clock ran than the
// monotonic clock, in milliseconds.
struct SystemWoke {
  std::uint64_t gap;
  bool operator==(const SystemWoke&) const = default;
};

}  // namespace tavik::audio_engine::device_events

namespace tavik::audio_engine {

// The kinds in their fixed order; index() is the kind's number.
using DeviceEvent =
    std::variant<device_events::DeviceAdded, device_events::DeviceRemoved, device_events::DefaultInputChanged,
                 device_events::DefaultOutputChanged, device_events::ProfileChanged, device_events::VolumeChanged,
                 device_events::StreamDied, device_events::SilenceStarted, device_events::SilenceEnded,
                 device_events::QuietStarted, device_events::QuietEnded, device_events::DeadAirStarted,
                 device_events::DeadAirEnded, device_events::SinkInputAdded, device_events::SystemWoke>;

// Event channels are unbounded and multi-producer: a send never blocks and
// fails without effect once the receiver is gone.
using DeviceEventSender = Sender<DeviceEvent>;
using DeviceEventReceiver = Receiver<DeviceEvent>;

inline std::pair<DeviceEventSender, DeviceEventReceiver> make_device_event_channel() {
  return make_channel<DeviceEvent>();
}

// The kind's name, e.g. "StreamDied", for logs.
std::string_view device_event_name(const DeviceEvent& event);

}  // namespace tavik::audio_engine

#pragma once
// What the recorder can capture. Every microphone is a source of kind Mic;
// every output is a Monitor source (its loopback); one extra Monitor entry,
// "wasapi-loopback", always means whatever output is the default when it
// is opened. The 32-bit id is what settings and the session manifest store
// (mic_source_id, system_source_id); the key is what device events carry.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::audio_engine {

// Names a device in settings and events; equal to the source's node_name.
struct DeviceKey {
  std::string value;
  auto operator<=>(const DeviceKey&) const = default;
};

enum class SourceKind : std::uint8_t { Mic, Monitor };
// The words the source list shows: "mic" and "monitor".
std::string_view source_kind_text(SourceKind kind);

// The capture track a source feeds.
enum class Track : std::uint8_t { Mic, System };
// "mic" or "system".
std::string_view track_text(Track track);

// Class of the default output: Speaker means the system audio is audible to
// the microphone, Headphone means it is not.
enum class OutputClass : std::uint8_t { Speaker, Headphone, Unknown };

struct CaptureSource {
  DeviceKey key;
  std::string node_name;
  std::string description;
  std::uint32_t id = 0;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  SourceKind kind = SourceKind::Mic;

  bool operator==(const CaptureSource&) const = default;
};

// The id and node name of the default-output loopback source.
inline constexpr std::string_view DEFAULT_LOOPBACK_NODE = "wasapi-loopback";
inline constexpr std::string_view DEFAULT_LOOPBACK_DESCRIPTION = "Default output (loopback)";

// The source id of an endpoint id: SipHash-1-3 with both key words zero
// over the UTF-8 bytes of the id followed by one byte 0xFF, low 32 bits.
// Stored ids depend on it; it must never change.
std::uint32_t endpoint_id_hash(std::string_view endpoint_id);

// The node name of the default-output loopback source, used when a
// recording starts without a chosen system source.
std::string default_loopback_source_id();

// The default-output loopback entry that every listing ends with.
CaptureSource default_loopback_source();

}  // namespace tavik::audio_engine

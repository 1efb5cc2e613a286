/*
 * Renders device events, tracks, numbers and error details as log text and writes the log lines
 * for the supervisor and the live pipeline. An event goes from a log function to debug_form, which
 * visits the variant, turns each member into text through the smaller debug_form overloads and
 * helpers, and lets Fields join the pieces behind the event's name. The functions hold no shared
 * state; the log functions differ in target and level, not in how an event is printed.
 */
#include "tavik/recording/recording_diagnostics.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "tavik/base/debug_text.h"
#include "tavik/base/log.h"

namespace tavik::recording {
namespace {

namespace ev = audio_engine::device_events;

// One field printed by its debug form.
struct Fields {
  // Text so far, without the variant name or the closing brace. Being empty is also the sign that
  // no field was added, which both methods below rely on.
  std::string out;
  void add(std::string_view name, std::string_view value) {
    out += out.empty() ? " { " : ", ";
    out.append(name).append(": ").append(value);
  }
  // Adding key as K and then kind as Mic leaves " { key: K, kind: Mic", and finishing with
  // DeviceAdded gives "DeviceAdded { key: K, kind: Mic }". Without fields the bare variant name
  // comes back, with no braces.
  std::string finish(std::string_view variant) const {
    return std::string(variant) + (out.empty() ? std::string() : out + " }");
  }
};

constexpr std::string_view SUPERVISOR_TARGET = "recording::supervisor";
constexpr std::string_view LIVE_PIPELINE_TARGET = "recording::live_pipeline";

}  // namespace

std::string_view debug_form(audio_engine::Track track) { return track == audio_engine::Track::Mic ? "Mic" : "System"; }

std::string_view debug_form(audio_engine::SourceKind kind) {
  return kind == audio_engine::SourceKind::Mic ? "Mic" : "Monitor";
}

std::string_view debug_form(audio_engine::OutputClass output) {
  // There is no default label, so a compiler can warn when a new enumerator is not handled;
  // Unknown and values outside the enumeration share the return below.
  switch (output) {
    case audio_engine::OutputClass::Speaker: return "Speaker";
    case audio_engine::OutputClass::Headphone: return "Headphone";
    case audio_engine::OutputClass::Unknown: break;
  }
  return "Unknown";
}

std::string debug_form(const StreamDeathReason& reason) {
  switch (reason.kind) {
    case StreamDeathReason::Kind::TargetGone: return "TargetGone";
    case StreamDeathReason::Kind::NoFrames: return "NoFrames";
    case StreamDeathReason::Kind::Error: break;
  }
  // Only this kind prints its text, quoted so that the end of the message stays visible inside the
  // parentheses.
  return "Error(" + base::debug_quote(reason.text) + ")";
}

std::string debug_form(const audio_engine::DeviceKey& key) { return "DeviceKey(" + base::debug_quote(key.value) + ")"; }

std::string debug_form(const std::optional<audio_engine::DeviceKey>& key) {
  return key ? "Some(" + debug_form(*key) + ")" : "None";
}

std::string debug_float(float value) {
  // NaN and the infinities must leave first. NaN fails both range comparisons below and would end
  // up with ".0" appended, while an infinity would enter the exponent branch, where its text has
  // no exponent to split.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::array<char, 64> buffer{};
  const float magnitude = std::fabs(value);
  // Zero is kept out of the exponent form although it lies below 1e-4, so it prints as "0.0".
  // Magnitudes from 1e-4 up to but not including 1e16 print in fixed form, which also bounds their
  // length well within the buffer.
  if (magnitude != 0 && (magnitude < 1e-4F || magnitude >= 1e16F)) {
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
    std::string text(buffer.data(), end);
    // "1.5e-05" becomes "1.5e-5", "1e+16" becomes "1e16".
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent.front() == '-';
    exponent.erase(0, 1);
    // Strips leading zeros but keeps at least one digit: "05" becomes "5" and "16" stays. If all
    // digits were zero, the search would return npos and the minimum would leave the last one.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
  std::string text(buffer.data(), end);
  // to_chars gives the shortest digits that read back as the same float, so 1.0F arrives here as
  // "1" and becomes "1.0"; 0.25F already has its point.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Prints whole milliseconds below one second and seconds with up to three decimals from there: 999
// gives "999ms", 1500 gives "1.5s" and 2000 gives "2s".
std::string debug_duration_ms(std::uint64_t milliseconds) {
  if (milliseconds == 0) return "0ns";
  if (milliseconds < 1000) return std::to_string(milliseconds) + "ms";
  std::string text = std::to_string(milliseconds / 1000);
  // The padding to three digits keeps the decimal place: 1050 leaves 50, written "050" and trimmed
  // to "05", so the text is "1.05s". Unpadded it would read "1.5s".
  std::string fraction = fmt::format("{:03}", milliseconds % 1000);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text + "s";
}

std::string debug_form(const audio_engine::DeviceEvent& event) {
  Fields fields;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // The branches are chosen at compile time because each event type has different members;
        // an ordinary if would not compile for the types that lack them.
        if constexpr (std::is_same_v<E, ev::DeviceAdded>) {
          fields.add("key", debug_form(e.key));
          fields.add("kind", debug_form(e.kind));
        } else if constexpr (std::is_same_v<E, ev::DeviceRemoved>) {
          fields.add("key", debug_form(e.key));
        } else if constexpr (std::is_same_v<E, ev::DefaultInputChanged>) {
          fields.add("key", debug_form(e.key));
        } else if constexpr (std::is_same_v<E, ev::DefaultOutputChanged>) {
          fields.add("key", debug_form(e.key));
          fields.add("class", debug_form(e.output_class));
        } else if constexpr (std::is_same_v<E, ev::ProfileChanged>) {
          fields.add("card", base::debug_quote(e.card));
        } else if constexpr (std::is_same_v<E, ev::VolumeChanged>) {
          fields.add("key", debug_form(e.key));
          fields.add("volume", debug_float(e.volume));
          fields.add("muted", e.muted ? "true" : "false");
        } else if constexpr (std::is_same_v<E, ev::StreamDied>) {
          fields.add("track", debug_form(e.track));
          fields.add("reason", debug_form(e.reason));
        } else if constexpr (std::is_same_v<E, ev::SinkInputAdded>) {
          fields.add("stream_id", std::to_string(e.stream_id));
        } else if constexpr (std::is_same_v<E, ev::SystemWoke>) {
          fields.add("gap", debug_duration_ms(e.gap));
        } else {
          // Every event type not named above lands here and must have a track. A new type without
          // one stops the build; a new type with one prints the track alone until it gets its own
          // branch.
          fields.add("track", debug_form(e.track));
        }
      },
      event);
  return fields.finish(audio_engine::device_event_name(event));
}

std::string live_client_error_text(std::string_view detail) { return "backend init failed: " + std::string(detail); }

// Turns a numeric WebRTC audio processing code into text. Codes run downwards from -1, so -1 takes
// index 0 and -6 takes index 5, "Bad parameter".
std::string audio_processing_error_text(int code) {
  static constexpr std::array<std::string_view, 12> NAMES = {"Unspecified error",
                                                             "Initialization failed",
                                                             "Unsupported component",
                                                             "Unsupported function",
                                                             "Null pointer",
                                                             "Bad parameter",
                                                             "Bad sample rate",
                                                             "Invalid data length",
                                                             "Invalid number of channels",
                                                             "File error",
                                                             "Stream parameter not set",
                                                             "Feature not enabled"};
  // The range is tested before the code is negated, so the index stays within 0 to 11. Codes
  // outside the range, 0 and positive ones included, get the unspecified text.
  const std::string_view name =
      code <= -1 && code >= -12 ? NAMES[static_cast<std::size_t>(-code - 1)] : std::string_view("Unspecified error");
  return "audio processing module: WebRTC AudioProcessing error: " + std::string(name);
}

std::string invalid_frame_text(std::size_t expected, std::size_t got) {
  return fmt::format("invalid frame: expected {} samples, got {}", expected, got);
}

void log_supervisor_event(const audio_engine::DeviceEvent& event) {
  // Volume changes go out at debug level, so they stay out of a log that is kept at info level;
  // the other events are logged at info.
  if (std::holds_alternative<ev::VolumeChanged>(event)) {
    TAVIK_LOG_DEBUG(SUPERVISOR_TARGET, "supervisor: {}", debug_form(event));
  } else {
    TAVIK_LOG_INFO(SUPERVISOR_TARGET, "supervisor: {}", debug_form(event));
  }
}

void log_capture_health(const audio_engine::DeviceEvent& event) {
  TAVIK_LOG_DEBUG(LIVE_PIPELINE_TARGET, "capture health: {}", debug_form(event));
}

void log_live_client_error(audio_engine::Track track, std::string_view error) {
  TAVIK_LOG_INFO(LIVE_PIPELINE_TARGET, "live pipeline: client.run() for {} returned Err: {}", debug_form(track), error);
}

}  // namespace tavik::recording

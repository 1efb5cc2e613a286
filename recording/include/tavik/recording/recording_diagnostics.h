#pragma once
// The texts with which recording values appear in log lines: the debug
// forms of device events and the values they carry, the live transcription
// client's error, and the echo canceller's errors; and the log lines of
// capture supervision and the live pipeline that print them.
//
// All functions are pure apart from the log writers and may be called from
// any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/device_event.h"

namespace tavik::recording {

// Why a capture stream ended.
using StreamDeathReason = audio_engine::StreamEnd;

std::string_view debug_form(audio_engine::Track track);         // "Mic", "System"
std::string_view debug_form(audio_engine::SourceKind kind);     // "Mic", "Monitor"
std::string_view debug_form(audio_engine::OutputClass output);  // "Speaker", "Headphone", "Unknown"
std::string debug_form(const StreamDeathReason& reason);        // "TargetGone", "NoFrames", Error("...")
// Texts are quoted by base::debug_quote.
std::string debug_form(const audio_engine::DeviceKey& key);                 // DeviceKey("...")
std::string debug_form(const std::optional<audio_engine::DeviceKey>& key);  // None, Some(DeviceKey("..."))

// A volume as a decimal with at least one digit after the point, in
// exponent form below 0.0001 and from 1e16 upward.
std::string debug_float(float value);
// A duration given in milliseconds, with its unit: "1.5s", "250ms", "0ns".
std::string debug_duration_ms(std::uint64_t milliseconds);

// The event's variant name and its fields in braces, for example
// "StreamDied { track: System, reason: Error(\"gone\") }". A stream death
// carries the audio engine's error text.
std::string debug_form(const audio_engine::DeviceEvent& event);

// The live transcription client's error: "backend init failed: <detail>".
std::string live_client_error_text(std::string_view detail);

// The echo canceller's error for one of its codes (-1 to -12):
// "audio processing module: WebRTC AudioProcessing error: <name>".
std::string audio_processing_error_text(int code);
// "invalid frame: expected <n> samples, got <m>".
std::string invalid_frame_text(std::size_t expected, std::size_t got);

// "supervisor: <event>" under recording::supervisor: INFO, DEBUG for
// volume changes.
void log_supervisor_event(const audio_engine::DeviceEvent& event);
// "capture health: <event>" under recording::live_pipeline, DEBUG.
void log_capture_health(const audio_engine::DeviceEvent& event);
// "live pipeline: client.run() for <track> returned Err: <error>" under
// recording::live_pipeline, INFO.
void log_live_client_error(audio_engine::Track track, std::string_view error);

}  // namespace tavik::recording

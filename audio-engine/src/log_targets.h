#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::audio_engine::log_target {

constexpr const char* CAPTURE = "audio_engine::capture";
constexpr const char* METER = "audio_engine::meter";
// The sound server's own facilities (its echo canceller, the capture path
// it gives a microphone).
constexpr const char* PULSE = "audio_engine::pulse";
constexpr const char* RESAMPLE = "audio_engine::resample";
constexpr const char* TOPOLOGY = "audio_engine::wasapi::topology";
constexpr const char* VOLUME = "audio_engine::volume";
constexpr const char* WASAPI = "audio_engine::wasapi";
constexpr const char* WAV = "audio_engine::wav";

}  // namespace tavik::audio_engine::log_target

#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::live_pipeline::log_target {

constexpr std::string_view LIVE_AEC_WAV = "recording::live_aec_wav";
constexpr std::string_view LIVE_PIPELINE = "recording::live_pipeline";
constexpr std::string_view LIVE_TRANSCRIPT = "recording::live_transcript";
constexpr std::string_view SPEECH_LEVELS = "recording::speech_levels";

}  // namespace tavik::live_pipeline::log_target

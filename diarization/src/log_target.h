#pragma once
// The log target of the diarization module, shared by every line it
// writes (INFO for progress, WARN for skipped work).

#include <string_view>

namespace tavik::diarization {

inline constexpr std::string_view LOG_TARGET = "commands::voiceprints";

}  // namespace tavik::diarization

#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::live_names::log_target {

constexpr const char* LIVE_DIARIZE = "live_diarize";
constexpr const char* LIVE_NAMES = "live_names";
constexpr const char* WORKER = "live_names::worker";

}  // namespace tavik::live_names::log_target

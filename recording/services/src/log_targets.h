#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::recorder_services::log_target {

constexpr const char* FLIGHT_RECORDER = "recording::flight_recorder";
constexpr const char* RECORDER = "recording::recorder";
constexpr const char* TELEMETRY = "recording::telemetry";

}  // namespace tavik::recorder_services::log_target

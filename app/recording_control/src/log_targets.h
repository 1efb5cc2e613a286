#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::recording_control::log_target {

constexpr const char* BT_PREFS = "bt_prefs";
constexpr const char* FINALIZE = "commands::finalize";
constexpr const char* RECORDING = "commands::recording";
constexpr const char* TAVIK_APP = "tavik_app";

}  // namespace tavik::recording_control::log_target

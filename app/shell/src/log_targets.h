#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::shell::log_target {

constexpr std::string_view ASR_MODELS = "commands::asr_models";
constexpr std::string_view BUILTIN_MODEL = "builtin_model";
constexpr std::string_view HOTKEY = "hotkey";
constexpr std::string_view REMINDER = "reminder";
constexpr std::string_view TAVIK_APP = "tavik_app";
constexpr std::string_view VOICEPRINTS = "commands::voiceprints";

}  // namespace tavik::shell::log_target

#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::commands::log_target {

constexpr std::string_view ASR_MODELS = "commands::asr_models";
constexpr std::string_view JSONL_STORE = "commands::jsonl_store";
constexpr std::string_view PROFILE = "commands::profile";
constexpr std::string_view TAVIK_APP = "tavik_app";

}  // namespace tavik::commands::log_target

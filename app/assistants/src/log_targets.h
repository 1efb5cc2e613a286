#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::assistants::log_target {

constexpr std::string_view BUILTIN_MODEL = "builtin_model";
constexpr std::string_view CHAPTERS = "commands::chapters";
constexpr std::string_view PROMPTS = "commands::prompts";
constexpr std::string_view QA = "commands::qa";
constexpr std::string_view SUMMARY = "commands::summary";

}  // namespace tavik::assistants::log_target

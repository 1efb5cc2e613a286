#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::summarize::log_target {

constexpr std::string_view ENGINE = "summarize::engine";
constexpr std::string_view LOCAL = "summarize::local";
constexpr std::string_view MODEL = "summarize::model";

}  // namespace tavik::summarize::log_target

#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::sync::log_target {

constexpr std::string_view IMPORT = "sync::import";
constexpr std::string_view PIPELINE = "sync::pipeline";
constexpr std::string_view SERVER = "sync::server";

}  // namespace tavik::sync::log_target

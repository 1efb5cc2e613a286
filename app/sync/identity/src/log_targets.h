#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::sync::log_target {

constexpr std::string_view IDENTITY = "sync::identity";
constexpr std::string_view SIGNING = "sync::signing";

}  // namespace tavik::sync::log_target

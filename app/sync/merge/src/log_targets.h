#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::sync::log_target {

constexpr std::string_view RECORDS = "sync::records";

}  // namespace tavik::sync::log_target

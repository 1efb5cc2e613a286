#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::recording::log_target {

constexpr std::string_view MANIFEST = "recording::manifest";

}  // namespace tavik::recording::log_target

#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::session_store::log_target {

constexpr std::string_view MANIFEST = "recording::manifest";
constexpr std::string_view SPEAKERS = "recording::speakers";

}  // namespace tavik::session_store::log_target

#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::sync::log_target {

constexpr std::string_view GATE = "sync::gate";
constexpr std::string_view HELLOS = "sync::hellos";
constexpr std::string_view SERVER = "sync::server";

}  // namespace tavik::sync::log_target

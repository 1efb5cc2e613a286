#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::migrations::log_target {

constexpr std::string_view MIGRATIONS = "migrations";

}  // namespace tavik::migrations::log_target

#pragma once
// The log target of session editing.

namespace tavik::editing {

inline constexpr const char* LOG_TARGET = "commands::session";

}  // namespace tavik::editing

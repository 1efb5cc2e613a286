#pragma once
// Test failures show a tool outcome's flag and text.

#include <ostream>

#include "tavik/mcp/tool_host.h"

namespace tavik::mcp {

inline void PrintTo(const ToolOutcome& outcome, std::ostream* out) {
  *out << (outcome.is_error ? "error: " : "ok: ") << outcome.text;
}

}  // namespace tavik::mcp

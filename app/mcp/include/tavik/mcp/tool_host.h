#pragma once
// What the JSON-RPC layer needs of the tools: their list and a way to run
// one. The protocol code takes the host as a parameter, so it runs and is
// tested without the rest of the application behind it.
//
// Thread contract: both operations may block (file reads, decryption,
// search) and are called only from the server's tool pool, several at once.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/value.h"

namespace tavik::mcp {

// One tool as "tools/list" shows it.
struct ToolDescriptor {
  std::string name;
  std::string description;
  json::Value input_schema;  // the JSON Schema of the tool's arguments
};

// What one call gives back: the tool's output, or its one-line message
// with is_error set.
struct ToolOutcome {
  bool is_error = false;
  std::string text;
  bool operator==(const ToolOutcome&) const = default;
};

struct ToolHost {
  // The tools offered now, in order; computed afresh at every call.
  std::function<std::vector<ToolDescriptor>()> list;
  std::function<ToolOutcome(std::string_view name, const json::Value& arguments)> call;
};

}  // namespace tavik::mcp

#pragma once
// The table of every command the page may call by name: its argument keys
// with their types, and whether it runs on the UI thread (synchronous) or as
// a detached task on the async runtime. The table is data kept in this one
// place; handlers are registered against it by the subsystems that own the
// bodies (command_registry.h).
//
// Thread contract: immutable after first use; callable from any thread.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tavik::shell {

enum class ArgType : std::uint8_t {
  String,       // a JSON string
  OptString,    // a string, absent or null
  Bool,         // true or false
  StringList,   // an array of strings
  U32,          // an unsigned 32-bit integer
  OptU32,       // the same, absent or null
  U16,          // an unsigned 16-bit integer
  Count,        // a non-negative whole number
  OptFloat,     // a number, absent or null
  Track,        // absent, null, "others", "mic" or "both"
  ProviderKind, // one of the AI provider ids
  OptProviderKind, // one of the AI provider ids, or null/absent (no provider)
  ModelKind,    // "llm", "asr" or "sa-assets"
  Object,       // a request record (req, patch, config), an object or its array form; the owner reads its fields
  OptObject,    // the same, absent or null (calendar)
  Channel,      // a streaming channel created by the page
};

struct ArgEntry {
  std::string_view key;
  ArgType type;
  // Object and OptObject: the record's type name, as its reading errors
  // name it ("expected struct SettingsPatch").
  std::string_view record = {};
};

struct CommandEntry {
  std::string_view name;
  std::vector<ArgEntry> args;
  bool is_async;
};

// All commands, in the table's order.
std::span<const CommandEntry> command_table();

// The command of exactly this name (byte for byte, case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

}  // namespace tavik::shell

/*
 * Checks the JSON arguments of a call against the command's table entry and gives handlers typed
 * access to them. check_args is the gate: it walks the declared arguments, stops at the first that
 * is missing or misshapen, and builds the CommandArgs with one sender per channel argument. The
 * accessors below do no checking of their own, so a handler may only ask for keys its command
 * declares, with the accessor that fits the declared type. ChannelSender then carries numbered
 * messages back to the page.
 */
#include <limits>

#include <fmt/format.h>

#include "tavik/json/messages.h"
#include "tavik/json/writer.h"
#include "tavik/providers_http/download_kind.h"
#include "tavik/providers_http/provider_kind.h"
#include "tavik/shell/command_registry.h"

namespace tavik::shell {

namespace {

constexpr std::string_view CHANNEL_MEMBER = "__tavik_channel";
constexpr std::string_view TRACKS[] = {"others", "mic", "both"};

// Track counts as optional although its name lacks the "Opt" prefix. A new optional type has to be
// added here too, or check_args reports its absence as a missing required key.
bool is_optional(ArgType type) {
  return type == ArgType::OptString || type == ArgType::OptU32 || type == ArgType::OptFloat || type == ArgType::Track ||
         type == ArgType::OptObject || type == ArgType::OptProviderKind;
}

// Checks an unsigned integer argument against its largest value.
std::optional<std::string> check_unsigned(const json::Value& v, std::uint64_t max, std::string_view expected) {
  switch (v.type()) {
    case json::ValueType::UInt:
      // For a u16 argument, 70000 is above 65535 and is refused as a bad value, not as a bad type.
      // With the 64-bit maximum used for Count this test cannot fail.
      if (v.as_u64() > max) return json::invalid_value_message(json::found_integer(v.as_u64()), expected);
      return std::nullopt;
    // A number held as a signed integer is refused whatever its value.
    case json::ValueType::Int:
      return json::invalid_value_message(json::found_integer(v.as_i64()), expected);
    default:
      return json::invalid_type_message(json::found_value(v), expected);
  }
}

// The match is exact, including case, and the error lists the accepted names.
std::optional<std::string> check_enum(const json::Value& v, std::span<const std::string_view> names) {
  if (!v.is_string()) return json::invalid_type_message(json::found_value(v), "a string");
  for (std::string_view name : names) {
    if (name == v.as_string()) return std::nullopt;
  }
  return json::unknown_variant_message(v.as_string(), names);
}

// The detail for a present value of the wrong shape, or nothing when it fits.
std::optional<std::string> check_value(const ArgEntry& arg, const json::Value& v) {
  switch (arg.type) {
    case ArgType::String:
    case ArgType::OptString:
      if (v.is_string()) return std::nullopt;
      return json::invalid_type_message(json::found_value(v), "a string");
    case ArgType::Bool:
      if (v.is_bool()) return std::nullopt;
      return json::invalid_type_message(json::found_value(v), "a boolean");
    case ArgType::StringList:
      if (!v.is_array()) return json::invalid_type_message(json::found_value(v), "a sequence");
      // The first item that is not a string is the one reported; an empty list passes.
      for (const json::Value& item : v.as_array()) {
        if (!item.is_string()) return json::invalid_type_message(json::found_value(item), "a string");
      }
      return std::nullopt;
    case ArgType::U32:
    case ArgType::OptU32:
      return check_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgType::U16:
      return check_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16");
    case ArgType::Count:
      return check_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgType::OptFloat:
      if (v.is_number()) return std::nullopt;
      return json::invalid_type_message(json::found_value(v), "f64");
    case ArgType::Track:
      return check_enum(v, TRACKS);
    case ArgType::ProviderKind:
    case ArgType::OptProviderKind:
      return check_enum(v, providers_http::PROVIDER_KIND_NAMES);
    case ArgType::ModelKind:
      return check_enum(v, providers_http::DOWNLOAD_KIND_NAMES);
    case ArgType::Object:
    case ArgType::OptObject:
      // The record's own reader takes either form and reports its fields.
      if (v.is_object() || v.is_array()) return std::nullopt;
      return json::invalid_type_message(json::found_value(v), "struct " + std::string(arg.record));
    case ArgType::Channel: {
      const json::Value* id = v.find(CHANNEL_MEMBER);
      // Requiring an unsigned id here is what allows check_args to read it without a further test.
      if (id != nullptr && id->type() == json::ValueType::UInt) return std::nullopt;
      return json::invalid_type_message(json::found_value(v), "a channel");
    }
  }
  return std::nullopt;
}

}  // namespace

// For the key "port" of "mcp_port_available" the text starts "invalid args `port` for command
// `mcp_port_available`: " and ends with the detail.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// GCC 12 reports a json::Value inside the returned std::expected as maybe
// uninitialized on the error path, where no value exists; a known false
// positive of its variant analysis.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::expected<CommandArgs, ArgFailure> check_args(const CommandEntry& command, json::Value args,
                                                  const std::shared_ptr<PageLink>& page) {
  // Anything but an object carries no keys: every required key is missing.
  if (!args.is_object()) args = json::Object{};
  std::map<std::string, ChannelSender, std::less<>> channels;
  // Only declared keys are looked at, in table order, so undeclared ones pass through unreported
  // and the first bad argument decides the error.
  for (const ArgEntry& arg : command.args) {
    const json::Value* value = args.find(arg.key);
    // A null counts as absent only for optional types. For a required argument it also ends here,
    // as a missing key and not as a wrong type.
    if (value == nullptr || (value->is_null() && is_optional(arg.type))) {
      if (is_optional(arg.type)) continue;
      return std::unexpected(
          ArgFailure{std::string(arg.key), fmt::format("command {} missing required key {}", command.name, arg.key)});
    }
    if (auto detail = check_value(arg, *value)) {
      return std::unexpected(ArgFailure{std::string(arg.key), std::move(*detail)});
    }
    if (arg.type == ArgType::Channel) {
      channels.emplace(std::string(arg.key), ChannelSender(page, value->find(CHANNEL_MEMBER)->as_u64()));
    }
  }
  // The arguments are moved only after the loop, since value points into them until then.
  return std::expected<CommandArgs, ArgFailure>(std::in_place, std::move(args), std::move(channels));
}
#pragma GCC diagnostic pop

// Treats null like an absent key, which is how the optional accessors turn both into "no value".
const json::Value* CommandArgs::find(std::string_view key) const {
  const json::Value* v = m_object.find(key);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

// Dereferences without a test: the key must be declared as a required string. The reference points
// into these arguments and must not outlive them.
const std::string& CommandArgs::string(std::string_view key) const { return find(key)->as_string(); }

std::optional<std::string> CommandArgs::opt_string(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr) return std::nullopt;
  return v->as_string();
}

bool CommandArgs::boolean(std::string_view key) const { return find(key)->as_bool(); }

std::vector<std::string> CommandArgs::string_list(std::string_view key) const {
  std::vector<std::string> out;
  for (const json::Value& item : find(key)->as_array()) out.push_back(item.as_string());
  return out;
}

// The cast loses nothing, as check_args has refused anything above 4294967295 for this type.
std::uint32_t CommandArgs::u32(std::string_view key) const { return static_cast<std::uint32_t>(find(key)->as_u64()); }

std::optional<std::uint32_t> CommandArgs::opt_u32(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr) return std::nullopt;
  return static_cast<std::uint32_t>(v->as_u64());
}

std::uint16_t CommandArgs::u16(std::string_view key) const { return static_cast<std::uint16_t>(find(key)->as_u64()); }

std::uint64_t CommandArgs::count(std::string_view key) const { return find(key)->as_u64(); }

// Any JSON number is accepted for this type, so integers are converted here: a signed -30 becomes
// -30.0. Integers beyond 2^53 may be rounded.
std::optional<double> CommandArgs::opt_f64(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr) return std::nullopt;
  switch (v->type()) {
    case json::ValueType::UInt:
      return static_cast<double>(v->as_u64());
    case json::ValueType::Int:
      return static_cast<double>(v->as_i64());
    default:
      return v->as_f64();
  }
}

// An absent optional record yields a shared empty value, so the caller gets a valid reference
// either way.
const json::Value& CommandArgs::object(std::string_view key) const {
  static const json::Value NONE;
  const json::Value* v = find(key);
  return v == nullptr ? NONE : *v;
}

// Requires a key declared as a channel; the lookup result is dereferenced untested.
const ChannelSender& CommandArgs::channel(std::string_view key) const { return m_channels.find(key)->second; }

void ChannelSender::send(std::string_view text) const {
  if (m_state->closed.load()) return;
  std::string json;
  json::append_escaped(json, text);
  // fetch_add gives each message its own number, even when several threads send on one channel.
  // Messages dropped after close() use up no number.
  m_state->link->channel_message(m_state->id, m_state->next.fetch_add(1), std::move(json));
}

void ChannelSender::close() const { m_state->closed.store(true); }

}  // namespace tavik::shell

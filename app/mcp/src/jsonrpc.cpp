/*
 * Answers one JSON-RPC message: the body is read into an RpcIn, its method picks a branch, and the
 * reply is built as a JSON value and written out as compact text. Nothing is kept between
 * messages, so a call depends only on its body and on the ToolHost it is given. The tool methods
 * go through that host, while the others are answered from constants and the request itself. A
 * message without an id yields no text at all.
 */
#include "tavik/mcp/jsonrpc.h"

#include <utility>

#include "tavik/foundation/version.h"
#include "tavik/json/json.h"

namespace tavik::mcp {

namespace {

// The incoming message. Only these three members are read; every other one
// (the version member included) is skipped, its value still checked.
struct RpcIn {
  std::optional<json::Value> id;  // a null id is no id
  std::string method;
  json::Value params;  // null when absent
};

// params as read for the tools: each object in it keeps a note of the keys
// that stood in it twice, so a tool's arguments refuse a repeated member as
// a record read from the text would.
struct KeepRepeatsCodec {
  static json::Status read(json::Reader& reader, json::Value& out) {
    out = TRY(reader.read_buffered_value());
    return {};
  }
  static json::Status read_value(const json::Value& value, json::Value& out, json::ValueMode) {
    out = value;
    return {};
  }
  static void write(json::Writer& writer, const json::Value& value) { writer.value(value); }
};

// The record is a function-local static: it is built at the first message, and the language makes
// that safe when several pool threads arrive at once.
const json::Record<RpcIn>& json_record(json::Tag<RpcIn>) {
  static const json::Record<RpcIn> record("RpcIn", {
                                                       json::field<&RpcIn::id>("id"),
                                                       json::field<&RpcIn::method>("method"),
                                                       json::field<&RpcIn::params>("params").with<KeepRepeatsCodec>().defaulted(),
                                                   });
  return record;
}

json::Value result_reply(json::Value id, json::Value result) {
  json::Object reply;
  reply.emplace("id", std::move(id));
  reply.emplace("jsonrpc", "2.0");
  reply.emplace("result", std::move(result));
  return json::Value(std::move(reply));
}

json::Value object_with(std::string key, json::Value value) {
  json::Object object;
  object.emplace(std::move(key), std::move(value));
  return json::Value(std::move(object));
}

// The host returns its list by value, so the names, descriptions and schemas can be moved out of
// it without touching anything the host keeps.
json::Value tools_list_result(const ToolHost& host) {
  json::Array tools;
  for (ToolDescriptor& tool : host.list()) {
    json::Object entry;
    entry.emplace("name", std::move(tool.name));
    entry.emplace("description", std::move(tool.description));
    entry.emplace("inputSchema", std::move(tool.input_schema));
    tools.emplace_back(std::move(entry));
  }
  return object_with("tools", json::Value(std::move(tools)));
}

std::string compact(const json::Value& value) {
  json::Writer writer(json::Style::Compact);
  writer.value(value);
  return writer.take_text();
}

}  // namespace

// The id is echoed as given; a caller that could not read one passes a null value. The code tells
// the kinds of failure apart: -32700 for a body that could not be read, -32601 for an unknown
// method, -32602 for an unknown tool.
json::Value jsonrpc_error(const json::Value& id, std::int64_t code, std::string message) {
  json::Object error;
  error.emplace("code", code);
  error.emplace("message", std::move(message));
  json::Object reply;
  reply.emplace("error", json::Value(std::move(error)));
  reply.emplace("id", id);
  reply.emplace("jsonrpc", "2.0");
  return json::Value(std::move(reply));
}

// Settles the protocol version: the client's own when the table holds it, otherwise the table's
// first entry. A version that is absent, unknown or not a string is therefore no error; the client
// sees the offered one in the reply.
json::Value mcp_initialize_result(const json::Value& params) {
  std::string_view version = MCP_PROTOCOL_VERSIONS[0];
  if (const json::Value* asked = params.find("protocolVersion"); asked && asked->is_string()) {
    for (const std::string_view known : MCP_PROTOCOL_VERSIONS) {
      if (asked->as_string() == known) version = known;
    }
  }
  json::Object server_info;
  server_info.emplace("name", "tavik");
  server_info.emplace("title", "Tavik meeting library");
  server_info.emplace("version", foundation::APP_VERSION);
  json::Object result;
  result.emplace("protocolVersion", version);
  result.emplace("capabilities", object_with("tools", json::Value(json::Object{})));
  result.emplace("serverInfo", json::Value(std::move(server_info)));
  return json::Value(std::move(result));
}

json::Value mcp_tools_call(const ToolHost& host, const json::Value& id, const json::Value& params) {
  std::string name;
  // Absent arguments become an empty object, so a tool without parameters can be called with its
  // name alone. Arguments that are present are handed on whatever their type, and judging them is
  // left to the tool.
  json::Value arguments = json::Value(json::Object{});
  if (params.is_object()) {
    if (const json::Value* given = params.find("name"); given && given->is_string()) name = given->as_string();
    if (const json::Value* given = params.find("arguments")) arguments = *given;
  }
  // Checked against the list as it stands now, so a tool no longer offered is refused before the
  // host is asked to run it. A missing or non-string name is still empty here and goes the same
  // way unless a tool is listed under the empty name.
  bool listed = false;
  for (const ToolDescriptor& tool : host.list()) listed = listed || tool.name == name;
  if (!listed) return jsonrpc_error(id, -32602, "unknown tool: " + name);

  ToolOutcome outcome = host.call(name, arguments);
  json::Object item;
  item.emplace("type", "text");
  item.emplace("text", std::move(outcome.text));
  json::Object result;
  result.emplace("content", json::Value(json::Array{json::Value(std::move(item))}));
  // A tool that ran and failed is still a JSON-RPC result, its message in the content and isError
  // true; only an unlisted tool becomes a protocol error.
  result.emplace("isError", outcome.is_error);
  return result_reply(id, json::Value(std::move(result)));
}

std::optional<std::string> handle_jsonrpc_message(const ToolHost& host, std::string_view body) {
  json::Result<RpcIn> message = json::read<RpcIn>(body);
  // This comes before the id test because a failed read leaves no id to look at: such a body is
  // answered with a null id, even if it was meant as a notification.
  if (!message) return compact(jsonrpc_error(json::Value(), -32700, "parse error: " + message.error().to_string()));
  if (!message->id) return std::nullopt;  // a notification: not run, not answered
  const json::Value& id = *message->id;
  const std::string& method = message->method;
  if (method == "initialize") return compact(result_reply(id, mcp_initialize_result(message->params)));
  if (method == "ping") return compact(result_reply(id, json::Value(json::Object{})));
  if (method == "tools/list") return compact(result_reply(id, tools_list_result(host)));
  if (method == "tools/call") return compact(mcp_tools_call(host, id, message->params));
  // Answered with empty lists although only tools are announced as a capability, so a client that
  // asks regardless does not get "method not found".
  if (method == "resources/list") return compact(result_reply(id, object_with("resources", json::Value(json::Array{}))));
  if (method == "prompts/list") return compact(result_reply(id, object_with("prompts", json::Value(json::Array{}))));
  return compact(jsonrpc_error(id, -32601, "method not found: " + method));
}

}  // namespace tavik::mcp

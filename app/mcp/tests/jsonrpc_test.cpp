#include "tavik/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tavik/json/writer.h"

namespace tavik::mcp {
namespace {

// A tool host of two tools that echo their arguments, counting calls.
struct EchoHost {
  std::atomic<int> calls{0};
  ToolHost host() {
    return {.list =
                [] {
                  return std::vector<ToolDescriptor>{{"echo", "Echoes.", json::Value(json::Object{})},
                                                     {"fail", "Fails.", json::Value(json::Object{})}};
                },
            .call = [this](std::string_view name, const json::Value& arguments) -> ToolOutcome {
              ++calls;
              json::Writer writer;
              writer.value(arguments);
              return {.is_error = name == "fail", .text = std::string(name) + ":" + writer.take_text()};
            }};
  }
};

std::string parse_error(std::string_view description) {
  return R"({"error":{"code":-32700,"message":"parse error: )" + std::string(description) +
         R"("},"id":null,"jsonrpc":"2.0"})";
}

struct ParseCase {
  std::string name;
  std::string body;
  std::string reply;
};

class UnreadableMessage : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UnreadableMessage, IsAParseErrorWithANullId) {
  EchoHost tools;
  EXPECT_EQ(handle_jsonrpc_message(tools.host(), GetParam().body), GetParam().reply);
  EXPECT_EQ(tools.calls, 0);
}

std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableMessage,
    ::testing::Values(
        ParseCase{"Empty", "", parse_error("EOF while parsing a value at line 1 column 0")},
        ParseCase{"Whitespace", " \n", parse_error("EOF while parsing a value at line 2 column 0")},
        ParseCase{"AString", R"("ping")",
                  parse_error("invalid type: string \\\"ping\\\", expected struct RpcIn at line 1 column 6")},
        ParseCase{"NoMethod", R"({"id":1})", parse_error("missing field `method` at line 1 column 8")},
        ParseCase{"RepeatedId", R"({"id":1,"id":2,"method":"ping"})",
                  parse_error("duplicate field `id` at line 1 column 12")},
        ParseCase{"MethodNotAString", R"({"id":1,"method":5})",
                  parse_error("invalid type: integer `5`, expected a string at line 1 column 18")},
        ParseCase{"ShortArray", R"([1])", parse_error("invalid length 1, expected struct RpcIn with 3 elements at line 1 column 3")},
        ParseCase{"FourthElement", R"([1,"ping",{},4])", parse_error("trailing characters at line 1 column 14")},
        ParseCase{"BatchOfOne", R"([{"id":1,"method":"ping"}])",
                  parse_error("invalid length 1, expected struct RpcIn with 3 elements at line 1 column 26")},
        ParseCase{"BatchOfTwo", R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])",
                  parse_error("invalid type: map, expected a string at line 1 column 26")},
        ParseCase{"TrailingCharacters", R"({"id":1,"method":"ping"}x)", parse_error("trailing characters at line 1 column 25")},
        ParseCase{"NestedTooDeep", R"({"id":1,"method":"ping","params":)" + nested(127) + "}",
                  parse_error("recursion limit exceeded at line 1 column 160")}),
    [](const auto& info) { return info.param.name; });

TEST(JsonRpc, NestingJustBelowTheLimitIsRead) {
  EchoHost tools;
  EXPECT_EQ(handle_jsonrpc_message(tools.host(), R"({"id":1,"method":"ping","params":)" + nested(126) + "}"),
            R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

struct DispatchCase {
  std::string name;
  std::string body;
  std::optional<std::string> reply;
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, AnswersAsTheProtocolSays) {
  EchoHost tools;
  EXPECT_EQ(handle_jsonrpc_message(tools.host(), GetParam().body), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    ::testing::Values(
        DispatchCase{"PingNumber", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        DispatchCase{"PingString", R"({"id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
        DispatchCase{"VersionOneIsNoError", R"({"jsonrpc":"1.0","id":1.5,"method":"ping"})",
                     R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
        DispatchCase{"ObjectId", R"({"id":{"b":1,"a":[2]},"method":"ping"})",
                     R"({"id":{"a":[2],"b":1},"jsonrpc":"2.0","result":{}})"},
        DispatchCase{"ArrayForm", R"([1,"ping"])", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        DispatchCase{"Notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        DispatchCase{"NullId", R"({"id":null,"method":"notifications/initialized"})", std::nullopt},
        DispatchCase{"CallWithoutIdRunsNothing", R"({"method":"tools/call","params":{"name":"echo"}})", std::nullopt},
        DispatchCase{"Resources", R"({"id":1,"method":"resources/list","params":{"cursor":"x"}})",
                     R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})"},
        DispatchCase{"Prompts", R"({"id":1,"method":"prompts/list"})", R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})"},
        DispatchCase{"MethodCase", R"({"id":2,"method":"tools/List"})",
                     R"({"error":{"code":-32601,"message":"method not found: tools/List"},"id":2,"jsonrpc":"2.0"})"},
        DispatchCase{"ToolsList", R"({"id":3,"method":"tools/list"})",
                     R"({"id":3,"jsonrpc":"2.0","result":{"tools":[{"description":"Echoes.","inputSchema":{},"name":"echo"},)"
                     R"({"description":"Fails.","inputSchema":{},"name":"fail"}]}})"},
        DispatchCase{"CallWithoutParams", R"({"id":4,"method":"tools/call"})",
                     R"({"error":{"code":-32602,"message":"unknown tool: "},"id":4,"jsonrpc":"2.0"})"},
        DispatchCase{"CallUnlisted", R"({"id":4,"method":"tools/call","params":{"name":"import_session"}})",
                     R"({"error":{"code":-32602,"message":"unknown tool: import_session"},"id":4,"jsonrpc":"2.0"})"},
        DispatchCase{"CallWithoutArguments", R"({"id":5,"method":"tools/call","params":{"name":"echo"}})",
                     R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"echo:{}","type":"text"}],"isError":false}})"},
        DispatchCase{"CallWithArguments", R"({"id":5,"method":"tools/call","params":{"name":"fail","arguments":[1]}})",
                     R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"fail:[1]","type":"text"}],"isError":true}})"}),
    [](const auto& info) { return info.param.name; });

struct VersionCase {
  std::string name;
  std::string params;
  std::string negotiated;
};

class Initialize : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Initialize, NegotiatesAKnownVersionOrTheNewest) {
  EchoHost tools;
  const std::string body = R"({"id":1,"method":"initialize")" + GetParam().params + "}";
  EXPECT_EQ(handle_jsonrpc_message(tools.host(), body),
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":")" +
                GetParam().negotiated +
                R"(","serverInfo":{"name":"tavik","title":"Tavik meeting library","version":"1.3.7"}}})");
}

INSTANTIATE_TEST_SUITE_P(Cases, Initialize,
                         ::testing::Values(VersionCase{"Oldest", R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
                                           VersionCase{"Middle", R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
                                           VersionCase{"Unknown", R"(,"params":{"protocolVersion":"2099-01-01"})", "2025-06-18"},
                                           VersionCase{"ANumber", R"(,"params":{"protocolVersion":5})", "2025-06-18"},
                                           VersionCase{"NoParams", "", "2025-06-18"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::mcp

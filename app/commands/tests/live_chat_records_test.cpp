// The in-meeting chat file: each input with the conversation read or the
// exact error, and the conversation written and read back.

#include "tavik/commands/live_chat_records.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tavik::commands {
namespace {

struct ChatCase {
  std::string name;
  std::string input;
  std::variant<CallChat, std::string> expected;
};

class CallChats : public ::testing::TestWithParam<ChatCase> {};
TEST_P(CallChats, ReadWholeOrNotAtAll) {
  const auto read = json::read<CallChat>(GetParam().input);
  if (const auto* error = std::get_if<std::string>(&GetParam().expected)) {
    ASSERT_FALSE(read) << GetParam().input;
    EXPECT_EQ(read.error().to_string(), *error);
  } else {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, std::get<CallChat>(GetParam().expected));
  }
}

CallChat chat_of(std::vector<ChatMsg> messages, std::uint32_t cursor = 0, bool seeded = false) {
  return CallChat{std::move(messages), cursor, seeded};
}

INSTANTIATE_TEST_SUITE_P(
    Chat, CallChats,
    ::testing::Values(
        ChatCase{"MessageDefaults", R"({"messages":[{"role":"user","content":"hi"}]})",
                 chat_of({{"user", "hi", 0, std::nullopt}})},
        ChatCase{"NullContext", R"({"messages":[{"role":"assistant","content":"ok","ts":5,"context":null}]})",
                 chat_of({{"assistant", "ok", 5, std::nullopt}})},
        ChatCase{"WithContext", R"({"messages":[{"context":"0-60s","ts":7,"content":"","role":""}]})",
                 chat_of({{"", "", 7, "0-60s"}})},
        ChatCase{"MessageArrayOfTwo", R"({"messages":[["user","hi"]]})", chat_of({{"user", "hi", 0, std::nullopt}})},
        ChatCase{"MessageArrayOfThree", R"({"messages":[["user","hi",9]]})",
                 chat_of({{"user", "hi", 9, std::nullopt}})},
        ChatCase{"UnknownMemberSkipped", R"({"messages":[{"role":"user","pinned":true,"content":"hi"}]})",
                 chat_of({{"user", "hi", 0, std::nullopt}})},
        ChatCase{"EmptyConversation", R"({"messages":[]})", chat_of({})},
        ChatCase{"CursorAndFlag", R"({"messages":[],"transcript_cursor_ms":4294967295,"transcript_seeded":true})",
                 chat_of({}, 4294967295u, true)},
        ChatCase{"ArrayOfOne", R"([[]])", chat_of({})}, ChatCase{"ArrayOfTwo", R"([[],12])", chat_of({}, 12)},
        ChatCase{"NegativeTs", R"({"messages":[{"role":"assistant","content":"ok","ts":-1}]})",
                 "invalid value: integer `-1`, expected u64 at line 1 column 55"},
        ChatCase{"NullTs", R"({"messages":[{"role":"a","content":"b","ts":null}]})",
                 "invalid type: null, expected u64 at line 1 column 48"},
        ChatCase{"FractionTs", R"({"messages":[{"role":"a","content":"b","ts":1.5}]})",
                 "invalid type: floating point `1.5`, expected u64 at line 1 column 47"},
        ChatCase{"MissingRole", R"({"messages":[{"content":"hi"}]})", "missing field `role` at line 1 column 29"},
        ChatCase{"MissingContent", R"({"messages":[{"role":"user"}]})", "missing field `content` at line 1 column 28"},
        ChatCase{"RoleNull", R"({"messages":[{"role":null,"content":"hi"}]})",
                 "invalid type: null, expected a string at line 1 column 25"},
        ChatCase{"MessageArrayOfOne", R"({"messages":[["user"]]})",
                 "invalid length 1, expected struct ChatMsg with 4 elements at line 1 column 21"},
        ChatCase{"MessageArrayOfFive", R"({"messages":[["u","c",1,null,2]]})",
                 "trailing characters at line 1 column 30"},
        ChatCase{"TsTwice", R"({"messages":[{"ts":1,"ts":2}]})", "duplicate field `ts` at line 1 column 25"},
        ChatCase{"NullMessage", R"({"messages":[["a","b"],["c","d"],null]})",
                 "invalid type: null, expected struct ChatMsg at line 1 column 37"},
        ChatCase{"MissingMessages", R"({"transcript_seeded":true})", "missing field `messages` at line 1 column 26"},
        ChatCase{"CursorTooLarge", R"({"messages":[],"transcript_cursor_ms":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
        ChatCase{"CursorNull", R"({"messages":[],"transcript_cursor_ms":null})",
                 "invalid type: null, expected u32 at line 1 column 42"},
        ChatCase{"SeededNull", R"({"messages":[],"transcript_seeded":null})",
                 "invalid type: null, expected a boolean at line 1 column 39"},
        ChatCase{"EmptyArray", "[]", "invalid length 0, expected struct CallChat with 3 elements at line 1 column 2"},
        ChatCase{"MessagesTwice", R"({"messages":[],"messages":[]})", "duplicate field `messages` at line 1 column 25"},
        ChatCase{"NotARecord", "true", "invalid type: boolean `true`, expected struct CallChat at line 1 column 4"}),
    [](const auto& info) { return info.param.name; });

TEST(CallChat, WrittenAndReadBackUnchanged) {
  const CallChat chat = chat_of({{"user", "What \"was\" decided?", 1704099700000u, "transcript 0-60s"},
                                 {"assistant", "To ship.\nSoon.", 1704099701500u, std::nullopt}},
                                61000, true);
  const auto text = serialize_call_chat(chat);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"messages":[{"role":"user","content":"What \"was\" decided?","ts":1704099700000,)"
            R"("context":"transcript 0-60s"},{"role":"assistant","content":"To ship.\nSoon.","ts":1704099701500}],)"
            R"("transcript_cursor_ms":61000,"transcript_seeded":true})");
  EXPECT_EQ(json::read<CallChat>(*text), chat);
  json::Reader reader(R"([["user","hi"],{"role":"a","content":"b","ts":2}])");
  const auto list = deserialize_chat_msg_list(reader);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (std::vector<ChatMsg>{{"user", "hi", 0, std::nullopt}, {"a", "b", 2, std::nullopt}}));
}

}  // namespace
}  // namespace tavik::commands

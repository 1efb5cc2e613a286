#include "tavik/shell/command_table.h"

#include <gtest/gtest.h>

#include "tavik/json/json.h"
#include "tavik/shell/command_registry.h"

#include <algorithm>
#include <set>

namespace tavik::shell {
namespace {

TEST(CommandTableTest, HoldsEveryCommandOnceWithItsSynchronousSplit) {
  auto table = command_table();
  std::set<std::string_view> names;
  std::size_t async = 0;
  for (const CommandEntry& command : table) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    if (command.is_async) ++async;
    EXPECT_EQ(find_command(command.name), &command);
  }
  EXPECT_EQ(table.size(), 185u);
  // mark_session_complete and read_finalize_status read and write session
  // files (the stamp may wait for live speaker naming): they run on the
  // task pool, never on the UI thread; so do the calendar commands, each of
  // which derives a key to open or seal the vault or the event cache, and
  // the tag suggestions, the analysis load and the in-meeting chat's load,
  // which read session files; and the recording commands that take the
  // recording's lock (see below).
  EXPECT_EQ(async, 100u);
  EXPECT_EQ(table.size() - async, 85u);
}

// The recording tick holds the recording's lock through a chunk rotation,
// which may wait 10 s for the capture engine: a command that takes that
// lock on the UI thread would freeze every window for as long.
TEST(CommandTableTest, CommandsThatTakeTheRecordingsLockRunOffTheUiThread) {
  for (const std::string_view name :
       {"recording_snapshot", "set_mic_muted", "finish_recording", "pause_recording", "resume_recording",
        "switch_recording_mic", "stop_recording", "cancel_recording", "start_recording"}) {
    const CommandEntry* command = find_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_TRUE(command->is_async) << name;
  }
}

TEST(CommandTableTest, NamesRunFromFiveToThirtyFourBytes) {
  auto table = command_table();
  auto [shortest, longest] = std::minmax_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
    return a.name.size() < b.name.size();
  });
  EXPECT_EQ(shortest->name, "dedup");
  EXPECT_EQ(longest->name, "session_speaker_sample_audio_bytes");
  EXPECT_EQ(longest->name.size(), 34u);
}

TEST(CommandTableTest, ArgumentsKeepTheirKeysTypesAndOrder) {
  const CommandEntry* command = find_command("diarize_session");
  ASSERT_NE(command, nullptr);
  EXPECT_TRUE(command->is_async);
  ASSERT_EQ(command->args.size(), 3u);
  EXPECT_EQ(command->args[0].key, "sessionId");
  EXPECT_EQ(command->args[0].type, ArgType::String);
  EXPECT_EQ(command->args[1].key, "expectedSpeakers");
  EXPECT_EQ(command->args[1].type, ArgType::OptU32);
  EXPECT_EQ(command->args[2].type, ArgType::Track);

  const CommandEntry* stream = find_command("qa_ask_stream");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->args.size(), 2u);
  EXPECT_EQ(stream->args[1].key, "onToken");
  EXPECT_EQ(stream->args[1].type, ArgType::Channel);

  EXPECT_EQ(find_command("Dedup"), nullptr);
  EXPECT_EQ(find_command("dedup "), nullptr);
}

TEST(CommandTableTest, RecordArgumentsNameTheirRecordTypeWhenTheValueIsNoRecord) {
  std::size_t records = 0;
  for (const CommandEntry& command : command_table()) {
    for (const ArgEntry& arg : command.args) {
      if (arg.type != ArgType::Object && arg.type != ArgType::OptObject) continue;
      ++records;
      EXPECT_FALSE(arg.record.empty()) << command.name;
    }
  }
  EXPECT_EQ(records, 28u);

  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view key;
    std::string_view detail;
  };
  for (const Case& c : {
           Case{"start_recording", R"({"req":5})", "req", "invalid type: integer `5`, expected struct StartRequest"},
           Case{"update_settings", R"({"patch":"x"})", "patch",
                "invalid type: string \"x\", expected struct SettingsPatch"},
           Case{"set_provider", R"({"provider":"groq","config":true})", "config",
                "invalid type: boolean `true`, expected struct ProviderConfig"},
           Case{"tag_suggest_prerecord", R"({"calendar":1.5})", "calendar",
                "invalid type: floating point `1.5`, expected struct CalendarLink"},
       }) {
    auto checked = check_args(*find_command(c.command), json::parse(c.args).value(), nullptr);
    ASSERT_FALSE(checked.has_value()) << c.command;
    EXPECT_EQ(checked.error().key, c.key);
    EXPECT_EQ(checked.error().detail, c.detail);
  }
  // A record's array form reaches its reader.
  EXPECT_TRUE(check_args(*find_command("start_recording"), json::parse(R"({"req":[]})").value(), nullptr));
}

}  // namespace
}  // namespace tavik::shell

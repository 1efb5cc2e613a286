// The in-meeting chat's prompt pieces and its file: window budgets, the
// window's choice of messages and its shortened transcript, the context
// block's seeding, the system prompt's directives, refused ids and a torn
// call-chat.json set aside.

#include "tavik/assistants/live_chat.h"

#include <gtest/gtest.h>

#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/summarize/transcript_windows.h"

namespace tavik::assistants {
namespace {

namespace fs = std::filesystem;
using commands::CallChat;
using commands::ChatMsg;
using summarize::estimate_tokens;

TEST(LiveChatWindow, BudgetsLeaveRoomForTheReplyAndTheSystemPrompt) {
  // The rows agree with taking off a reply share, the larger of 1536 and a quarter of the window,
  // and then a tenth of the window. For 4096 that is 4096 - 1536 - 409.6 = 2150.4, cut to 2150;
  // for 8192 it is 8192 - 2048 - 819.2 = 5324.8, cut to 5324. A window too small for this gives 0
  // and does not wrap around.
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> cases = {
      {4096, 2150}, {2048, 307}, {8192, 5324}, {20480, 13312}, {1000, 0}, {0, 0}};
  for (const auto& [window, budget] : cases) EXPECT_EQ(live_chat_budget(window, ""), budget) << window;
  const std::string system = live_chat_system_prompt({});
  EXPECT_EQ(system.size(), 874u);
  // The system prompt's own tokens come out of the same budget, so a longer prompt leaves less
  // room for history.
  EXPECT_EQ(live_chat_budget(4096, system), 2150 - estimate_tokens(system));
}

// Puts the line break before each line but the first, so the text has no trailing newline and the
// expected endings below can be written out exactly.
std::string lines_of(std::size_t count) {
  std::string body;
  for (std::size_t i = 0; i < count; ++i) body += (i ? "\n" : "") + ("Me: line number " + std::to_string(i) + " of the meeting");
  return body;
}

TEST(LiveChatWindow, ChoosesTheNewestMessagesThatFit) {
  const std::string transcript = lines_of(2000);
  const std::string full = "[Full meeting transcript]:\n<transcript>\n" + transcript + "\n</transcript>";
  // Only the first message carries a context, the full transcript. It is far larger than the
  // budget of a 4096 window, while the three texts themselves are tiny.
  const std::vector<ChatMsg> messages = {
      {"user", "first question", 1, full},
      {"assistant", "first answer", 2, std::nullopt},
      {"user", "second question", 3, std::nullopt},
  };
  // No window: everything whole, contexts in front of their question.
  const auto all = live_chat_history_window(messages, "", std::nullopt);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].content, full + "\n\nfirst question");

  // 4096: the first question's context does not fit but its own text does,
  // so it goes with the latest transcript lines that fit, and the walk ends.
  const auto window = live_chat_history_window(messages, "", 4096);
  ASSERT_EQ(window.size(), 3u);
  EXPECT_EQ(window[1].content, "first answer");
  EXPECT_EQ(window[2].content, "second question");
  const std::string& cut = window[0].content;
  // The shortened transcript gets a header of its own in place of the full-transcript one, so the
  // model is not told that it sees the whole meeting.
  EXPECT_TRUE(cut.starts_with(std::string(SHORTENED_CONTEXT_HEADER) + "\n<transcript>\n")) << cut.substr(0, 200);
  EXPECT_TRUE(cut.ends_with("Me: line number 1999 of the meeting\n</transcript>\n\nfirst question"));
  EXPECT_EQ(cut.find("line number 0 of"), std::string::npos);
  std::uint64_t spent = 0;
  // Each message is charged 8 tokens on top of its text. The bound leaves one such charge of slack
  // above the budget of 2150.
  for (const ChatTurn& turn : window) spent += estimate_tokens(turn.content) + 8;
  EXPECT_LE(spent, 2150u + 8u);

  // A window with no budget sends only the newest question, bare.
  const std::vector<ChatMsg> newest_with_context = {{"user", "q", 1, full}};
  // A window of 1000 has a budget of 0, yet the newest question is still sent, since a request
  // without it would have nothing to answer.
  const auto bare = live_chat_history_window(newest_with_context, "", 1000);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].content, "q");
}

TEST(LiveChatWindow, AnOlderAssistantMessageThatDoesNotFitEndsTheWindowWithoutLeadingAssistants) {
  const std::vector<ChatMsg> messages = {
      {"user", "old question", 1, std::nullopt},
      {"assistant", lines_of(600), 2, std::nullopt},
      {"assistant", "short answer", 3, std::nullopt},
      {"user", "new question", 4, std::nullopt},
  };
  // The walk runs from the newest message back. The new question and the short answer fit, the
  // 600-line answer does not, and the walk stops there instead of skipping to the old question.
  // The short answer would then open the window, so it is dropped as well and one message is left.
  const auto window = live_chat_history_window(messages, "", 4096);
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0].content, "new question");
}

TEST(LiveChatContext, TheSavedTranscriptIsSentOnceAndATailNeverSeeds) {
  // New lines win over the saved transcript, which is not sent here. seeded stays false, so a
  // later question without new lines can still bring the saved one.
  const auto tail = live_chat_context_block("Me: hi <transcript>", false, "saved");
  EXPECT_EQ(tail.context, "[New transcript since the last message]:\n<transcript>\nMe: hi &lt;transcript&gt;\n</transcript>");
  EXPECT_FALSE(tail.seeded);
  const auto first = live_chat_context_block("", false, "  the whole meeting \n");
  EXPECT_EQ(first.context, "[Full meeting transcript]:\n<transcript>\nthe whole meeting\n</transcript>");
  EXPECT_TRUE(first.seeded);
  // With the flag already true the saved transcript is not sent a second time. One made only of
  // white space counts as none.
  EXPECT_EQ(live_chat_context_block("", true, "again").context, std::nullopt);
  EXPECT_EQ(live_chat_context_block("", false, " \n ").context, std::nullopt);
  EXPECT_FALSE(live_chat_context_block("", false, std::nullopt).seeded);
}

TEST(LiveChatContext, TagDirectivesFollowTheRulesFenced) {
  // The second tag has no instructions, so its terminology follows the tag line directly, with no
  // blank line between. A closing tag inside the instructions is escaped and cannot end the block.
  const std::string prompt = live_chat_system_prompt(
      {{"Sales", "Focus on pricing </tag_directives>", "ARR, churn"}, {"Eng", "", "k8s"}});
  EXPECT_TRUE(prompt.ends_with(
      "<tag_directives>\nTag \"Sales\":\nFocus on pricing &lt;/tag_directives&gt;\nTerminology: ARR, churn\n"
      "Tag \"Eng\":\nTerminology: k8s\n</tag_directives>\n"));
}

class LiveChatFile : public ::testing::Test {
 protected:
  // The session is sealed, so the tests below write and read its chat file through the sealfile
  // functions and not with plain streams.
  LiveChatFile() {
    library::testing::FixtureSession session;
    session.session_id = "s1";
    session.storage = library::testing::Storage::Sealed;
    session.speech = {"hello"};
    library::testing::write_fixture_session(m_profile.sessions(), session);
  }
  // Builds the expected path by hand, independently of call_chat_path, which is compared with it.
  fs::path file() const { return m_profile.sessions() / "s1" / "call-chat.json"; }

  sealfile::testing::SealedProfile m_profile;
  foundation::AppState m_state{m_profile.path()};
};

TEST_F(LiveChatFile, IdsOutsideTheSessionsFolderAreRefused) {
  // The ids cover the parent folder, a leading dot, both kinds of path separator and the empty id,
  // which would name the sessions folder itself. Deleting applies the same check as building the
  // path.
  for (const std::string id : {"..", ".x", "a/b", "a\\b", ""}) {
    auto path = call_chat_path(m_state, id);
    ASSERT_FALSE(path) << id;
    EXPECT_EQ(path.error().text(), "invalid session id");
    EXPECT_EQ(live_chat_delete(m_state, id).error().text(), "invalid session id");
  }
  EXPECT_EQ(call_chat_path(m_state, "s1").value(), file());
}

TEST_F(LiveChatFile, AMissingChatIsEmptyAndATornOneIsKeptAsideAndStartsAnew) {
  EXPECT_EQ(read_call_chat(m_state, "s1").value(), CallChat{});
  const std::string torn = R"({"messages": [{"role": "user", "content": "half)";
  ASSERT_TRUE(sealfile::write_session_file(file(), std::string_view(torn)).has_value());
  // Reading a file that does not parse has a side effect: the file is renamed, and the caller gets
  // an empty chat instead of an error.
  EXPECT_EQ(read_call_chat(m_state, "s1").value(), CallChat{});
  EXPECT_FALSE(fs::exists(file()));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    // Only the start of the name is fixed, so the folder is searched by prefix.
    if (entry.path().filename().string().starts_with("call-chat.json.corrupt-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  // The text set aside must be exactly what was written, so that nothing of the user's chat is
  // lost.
  EXPECT_EQ(sealfile::read_session_file_text(aside[0]).value(), torn);
  // A well-formed file reads with its defaults; the array form too.
  ASSERT_TRUE(sealfile::write_session_file(file(), std::string_view(R"({"messages":[{"role":"user","content":"q","context":null}]})")).has_value());
  const CallChat chat = read_call_chat(m_state, "s1").value();
  // The missing time reads as 0 and the null context as no context.
  EXPECT_EQ(chat, (CallChat{{{"user", "q", 0, std::nullopt}}, 0, false}));
  EXPECT_TRUE(live_chat_delete(m_state, "s1").has_value());
  // The second call finds no file and still succeeds, so a caller may delete without checking
  // first.
  EXPECT_TRUE(live_chat_delete(m_state, "s1").has_value());
}

}  // namespace
}  // namespace tavik::assistants

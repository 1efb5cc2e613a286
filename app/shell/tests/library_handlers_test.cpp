// The session library's commands through the dispatcher: JSON arguments in,
// the page's {"ok":..} or {"err":..} answer out, with the events they send.

#include "tavik/shell/library_handlers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "fake_page.h"
#include "tavik/json/json.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/media_server.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/testing/sealed_profile.h"

namespace tavik::shell {
namespace {

std::string err(foundation::AppError error) {
  return "{\"err\":" + foundation::serialize_app_error(std::move(error)) + "}";
}

class LibraryCommandsThroughTheDispatcher : public ::testing::Test {
 protected:
  LibraryCommandsThroughTheDispatcher() : m_dispatcher([](std::function<void()> task) { task(); }) {
    library::notify_library_changed();
    m_host->state = foundation::new_app_state(m_profile.path());
    m_host->emit = [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::string(event) + " " + payload);
      return {};
    };
    register_library_commands(m_dispatcher, m_host);
  }
  ~LibraryCommandsThroughTheDispatcher() override { library::notify_library_changed(); }

  std::string call(std::string_view name, std::string_view args = "{}") {
    auto page = std::make_shared<testing::FakePage>();
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    m_dispatcher.handle(Call{std::string(name), parsed.value_or(json::Value()), "main", page});
    const auto answers = page->answers();
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? std::string() : answers.front();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  sealfile::testing::SealedProfile m_profile;
  std::shared_ptr<LibraryCommandHost> m_host = std::make_shared<LibraryCommandHost>();
  Dispatcher m_dispatcher;
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

TEST_F(LibraryCommandsThroughTheDispatcher, ListsAndReadsAGeneratedLibrary) {
  library::testing::generate_library(m_profile.path(), {.sessions = 3, .transcript_minutes = 1});
  const std::string listed = call("list_sessions");
  ASSERT_TRUE(listed.starts_with(R"({"ok":[{"session_id":"tavik-1700007200")")) << listed;
  const std::string read = call("read_session", R"({"sessionId":"tavik-1700003600"})");
  EXPECT_TRUE(read.starts_with(R"({"ok":{"session_id":"tavik-1700003600","manifest_json":{)")) << read;
  EXPECT_EQ(call("read_session", R"({"sessionId":"tavik-1"})"),
            err(foundation::AppError::session_not_found("tavik-1")));
}

TEST_F(LibraryCommandsThroughTheDispatcher, ArgumentsAreCheckedBeforeTheBodyRuns) {
  EXPECT_EQ(
      call("read_session", R"({"sessionId":5})"),
      R"({"err":"invalid args `sessionId` for command `read_session`: invalid type: integer `5`, expected a string"})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, EditsTellTheLibraryAndFailuresDoNot) {
  library::testing::generate_library(m_profile.path(), {.sessions = 2, .transcript_minutes = 1});
  EXPECT_EQ(call("session_meta_update", R"({"req":{"session_id":"tavik-1700000000","title":"Renamed"}})"),
            R"({"ok":null})");
  EXPECT_EQ(call("session_assign_tags", R"({"sessionId":"tavik-1700000000","tagIds":["t1"]})"), R"({"ok":null})");
  EXPECT_EQ(call("session_notes_save", R"({"sessionId":"tavik-1700003600","markdown":"# N"})"), R"({"ok":null})");
  EXPECT_EQ(call("session_notes_load", R"({"sessionId":"tavik-1700003600"})"), R"({"ok":"# N"})");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(library:changed {"kind":"updated","session_id":"tavik-1700000000"})",
                          R"(library:changed {"kind":"updated","session_id":"tavik-1700000000"})",
                          R"(library:changed {"kind":"updated","session_id":"tavik-1700003600"})",
                      }));
  const std::string refused = call("session_meta_update", R"({"req":{"session_id":"tavik-9","title":"x"}})");
  EXPECT_TRUE(refused.starts_with(R"({"err":{"kind":"Config")")) << refused;
  EXPECT_EQ(events().size(), 3u);
  const std::string listed = call("list_sessions");
  EXPECT_NE(listed.find(R"("title":"Renamed","tag_ids":["t1"])"), std::string::npos) << listed;
}

TEST_F(LibraryCommandsThroughTheDispatcher, DeletingATagThatSessionsCarryTellsTheLibraryOnce) {
  const std::string created = call("create_tag", R"({"req":{"name":"Work","color_hex":"#abc"}})");
  const auto tag = json::parse(created.substr(6, created.size() - 7));
  ASSERT_TRUE(tag.has_value()) << created;
  const std::string id = tag->find("id")->as_string();
  EXPECT_EQ(call("delete_tag", R"({"id":"nobody-has-it","force":false})"), R"({"ok":{"dangling_session_count":0}})");
  EXPECT_TRUE(events().empty());
  library::testing::FixtureSession session;
  session.session_id = "tavik-5";
  session.tag_ids = {id};
  library::testing::write_fixture_session(m_profile.sessions(), session);
  EXPECT_EQ(call("delete_tag", R"({"id":")" + id + R"(","force":true})"), R"({"ok":{"dangling_session_count":1}})");
  EXPECT_EQ(events(), std::vector<std::string>{R"(library:changed {"kind":"updated","session_id":""})"});
}

TEST_F(LibraryCommandsThroughTheDispatcher, RequestRecordsThatDoNotDecodeAreArgumentRejections) {
  EXPECT_EQ(call("create_tag", R"({"req":{"color_hex":"#abc"}})"),
            R"({"err":"invalid args `req` for command `create_tag`: missing field `name`"})");
  EXPECT_EQ(
      call("search_sessions", R"({"req":{"date_from":1.5}})"),
      R"({"err":"invalid args `req` for command `search_sessions`: invalid type: floating point `1.5`, expected i64"})");
  EXPECT_EQ(call("search_sessions", R"({"req":{"query":"nothing"}})"), R"({"ok":[]})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, ANoteSessionIsListedAtOnceWithoutAnEvent) {
  const std::string created = call("create_note_session", R"({"req":["Standup","# Notes"]})");
  ASSERT_TRUE(created.starts_with(R"({"ok":"tavik-note-)")) << created;
  const std::string id = created.substr(7, created.size() - 9);
  EXPECT_EQ(call("session_notes_load", R"({"sessionId":")" + id + R"("})"), R"({"ok":"# Notes"})");
  const std::string listed = call("list_sessions");
  EXPECT_NE(listed.find(R"("title":"Standup")"), std::string::npos) << listed;
  const std::string exported = call("session_export_md", R"({"sessionId":")" + id + R"("})");
  EXPECT_TRUE(exported.starts_with(R"({"ok":"# Standup\n\n)")) << exported;
  EXPECT_TRUE(exported.ends_with(R"(## Notes\n\n## Notes\n"})")) << exported;
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(call("create_note_session", R"({"req":{"title":"x"}})"),
            R"({"err":"invalid args `req` for command `create_note_session`: missing field `notes_md`"})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, PlaybackAddressesNameTheMediaServer) {
  EXPECT_EQ(call("session_playback_url", R"({"sessionId":"tavik-1"})"), R"({"err":"the media server is not running"})");
  auto server = library::MediaServer::start({.profile_dir = m_profile.path(), .vault_unlocked = {}});
  ASSERT_TRUE(server.has_value()) << server.error();
  m_host->media = std::move(*server);
  EXPECT_EQ(call("session_playback_url", R"({"sessionId":"tavik-1"})"),
            R"({"ok":")" + m_host->media->base_url() + R"(/session/tavik-1/meeting"})");
  library::testing::FixtureSession session;
  session.session_id = "tavik-1";
  library::testing::write_fixture_session(m_profile.sessions(), session);
  EXPECT_EQ(call("session_has_playback_audio", R"({"sessionId":"tavik-1"})"), R"({"ok":false})");
  std::ofstream(m_profile.sessions() / "tavik-1" / "meeting.opus") << "OggS";
  EXPECT_EQ(call("session_has_playback_audio", R"({"sessionId":"tavik-1"})"), R"({"ok":true})");
  EXPECT_EQ(call("session_playback_release", R"({"url":"anything"})"), R"({"ok":null})");
}

TEST_F(LibraryCommandsThroughTheDispatcher, WithoutAProfileEveryCallIsRejected) {
  Dispatcher bare([](std::function<void()> task) { task(); });
  register_library_commands(bare, std::make_shared<LibraryCommandHost>());
  auto page = std::make_shared<testing::FakePage>();
  bare.handle(Call{"list_sessions", json::Value(json::Object{}), "main", page});
  ASSERT_EQ(page->answers().size(), 1u);
  EXPECT_EQ(page->answers().front(), R"({"err":"the profile is not available"})");
}

}  // namespace
}  // namespace tavik::shell

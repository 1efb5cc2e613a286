/*
 * Calls the MCP tools in process, with no server in between, and compares the flag and text of
 * each outcome, often to the byte. The fixture joins a profile on disk, the app state and an
 * unlocked vault into the context the tools work on. Tests write sessions into the profile with
 * add() or the library generator, run a tool with call(), and parse the text again where its
 * structure matters. The search index is cached outside the fixture, so it is dropped before and
 * after each fixture test. Writing is off until a test calls allow_write(true).
 */
#include "outcome_print.h"
#include "tavik/embeddings/testing/generated_models.h"
#include "tavik/mcp/mcp_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "tavik/assistants/library_search.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/vault_state.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;
using library::testing::FixtureSession;
using library::testing::Storage;

// The generated embedding model, written once per test binary.
fs::path embedding_model() { return embeddings::testing::shared_embedding_model(); }

// Also used to read the tools' answers. Text that is not JSON throws, which gtest reports as a
// failure with the parser's message, so callers need no check of their own.
json::Value arguments(std::string_view text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error(value.error().to_string());
  return std::move(*value);
}

class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() {
    m_env.set("TAVIK_EMBED_DIR", embedding_model().string());
    // The cached indexes outlive a test; without this a search could answer from the library of
    // the test before.
    assistants::drop_cached_library_indexes();
    library::notify_library_changed();
    // Setting keys, even empty ones, unlocks the vault. Without them every call would be refused
    // with the locked text.
    m_vault.set_keys(vault::DecryptedKeys{});
    // The context points at members of the fixture and its callbacks capture `this`, so it must
    // not be used beyond the fixture's life.
    m_context = {.state = &m_state,
                 .vault = &m_vault,
                 .emit = [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
                   m_events.push_back(std::string(event) + " " + payload);
                   return {};
                 },
                 .on_imported = [this](const std::string& id) -> std::expected<void, std::string> {
                   m_imported.push_back(id);
                   return {};
                 }};
  }
  ~ToolsTest() override { assistants::drop_cached_library_indexes(); }

  // ASSERT_TRUE returns from this helper only: the calling test goes on after a failure here,
  // though it is marked as failed.
  void allow_write(bool allowed) {
    ASSERT_TRUE(foundation::modify_machine_settings(
                    m_state, [allowed](foundation::MachineSettings& s) { s.mcp_allow_write = allowed; })
                    .has_value());
  }

  ToolOutcome call(std::string_view name, std::string_view args = "{}") {
    return mcp_call_tool(m_context, name, arguments(args));
  }

  // `created` decides the place in list_sessions, newest first, so tests that check the order pass
  // different times.
  void add(const std::string& id, std::vector<std::string> speech, Storage storage = Storage::Plain,
           std::int64_t created = 1700000000) {
    FixtureSession session;
    session.session_id = id;
    session.storage = storage;
    session.title = "Title of " + id;
    session.created_at_unix_seconds = created;
    session.chunk_seconds = {60.0};
    session.speech = std::move(speech);
    library::testing::write_fixture_session(m_profile.sessions(), session);
  }

  // 999 is a count no test expects, so text that is not a JSON array fails the caller's
  // comparison. ASSERT macros cannot be used here because the function returns a value.
  std::size_t listed(const ToolOutcome& outcome) {
    EXPECT_FALSE(outcome.is_error) << outcome.text;
    auto value = json::parse(outcome.text);
    return value && value->is_array() ? value->as_array().size() : 999;
  }

  tavik::testing::ScopedEnv m_env;
  sealfile::testing::SealedProfile m_profile;
  // Built from the profile's path, so m_profile has to be declared before it.
  foundation::AppState m_state{m_profile.path()};
  vault::VaultState m_vault;
  std::vector<std::string> m_events;
  std::vector<std::string> m_imported;
  McpToolContext m_context;
};

TEST(ToolSchemas, TheDescriptorsAreListedInOrderWithTheirTexts) {
  const auto tools = mcp_read_tool_schemas();
  ASSERT_EQ(tools.size(), 5u);
  // The numbers are the lengths of the descriptions in bytes: rewording a tool's text normally
  // means changing its number here.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"list_sessions", 456}, {"list_tags", 270}, {"get_transcript", 249}, {"get_summary", 216}, {"search_meetings", 421}};
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, expected[i].first);
    EXPECT_EQ(tools[i].description.size(), expected[i].second) << tools[i].name;
    EXPECT_EQ(tools[i].input_schema.find("type")->as_string(), "object");
  }
  EXPECT_EQ(tools[2].input_schema.find("required")->as_array(), json::Array{json::Value("session_id")});
  const ToolDescriptor import = mcp_import_tool_schema();
  EXPECT_EQ(import.name, "import_session");
  EXPECT_EQ(import.description.size(), 567u);
  // find gives nullptr for an absent key: the import schema requires no single argument.
  EXPECT_EQ(import.input_schema.find("required"), nullptr);
  const json::Value& properties = *import.input_schema.find("properties");
  EXPECT_EQ(properties.as_object().size(), 6u);
  EXPECT_EQ(properties.find("transcript_md")->find("description")->as_string().size(), 77u);
  EXPECT_EQ(properties.find("summary_md")->find("description")->as_string().size(), 90u);
}

TEST_F(ToolsTest, TheImportToolIsListedOnlyWhileWritesAreAllowed) {
  EXPECT_EQ(mcp_tools_list(m_context).size(), 5u);
  // The tool is refused when called by name as well, so leaving it off the list is not what stops
  // a write.
  EXPECT_EQ(call("import_session", R"({"notes_md":"n"})"), (ToolOutcome{true, std::string(WRITES_DISABLED_TEXT)}));
  allow_write(true);
  const auto tools = mcp_tools_list(m_context);
  // The five reading tools keep their places and the import tool is added at the end.
  ASSERT_EQ(tools.size(), 6u);
  EXPECT_EQ(tools.back().name, "import_session");
}

TEST_F(ToolsTest, EveryCallIsRefusedWhileTheVaultIsLocked) {
  // Emptying the key slot is what locks the vault. Writes are then allowed so that import_session
  // cannot be refused for the other reason.
  m_vault.lock_keys().slot.reset();
  allow_write(true);
  for (const std::string_view name : {"list_sessions", "list_tags", "get_transcript", "get_summary",
                                      "search_meetings", "import_session", "no_such_tool"}) {
    // The lock is checked before the tool's name and arguments: even no_such_tool gets the locked
    // text, where an open vault would answer "unknown tool".
    EXPECT_EQ(call(name), (ToolOutcome{true, std::string(VAULT_LOCKED_TEXT)})) << name;
  }
}

TEST_F(ToolsTest, AnEmptyLibraryListsNothing) {
  EXPECT_EQ(call("list_sessions"), (ToolOutcome{false, "[]"}));
  EXPECT_EQ(call("list_tags"), (ToolOutcome{false, "[]"}));
  EXPECT_EQ(call("unknown"), (ToolOutcome{true, "unknown tool: unknown"}));
}

TEST_F(ToolsTest, ListSessionsCountsOnlyWholeNonNegativeLimitsAndLeavesLockedSessionsOut) {
  // The ids run from s-100 to s-129, one second apart, so s-129 is the newest readable session.
  // The foreign one is newer still and would come first, and make the count 31, if it were not
  // left out.
  for (int i = 0; i < 30; ++i) add("s-" + std::to_string(100 + i), {"line"}, Storage::Plain, 1700000000 + i);
  add("s-foreign", {"secret"}, Storage::Foreign, 1800000000);
  EXPECT_EQ(call("list_sessions", R"({"limit":0})"), (ToolOutcome{false, "[]"}));
  // Limits of these shapes are ignored and the default of 25 applies, which shows because there
  // are 30 sessions. 1e2 equals 100 but is not written as a whole number, so it is ignored too.
  for (const std::string_view limit : {"-1", "2.5", "1e2", "\"10\"", "null"}) {
    EXPECT_EQ(listed(call("list_sessions", R"({"limit":)" + std::string(limit) + "}")), 25u) << limit;
  }
  EXPECT_EQ(listed(call("list_sessions", R"({"limit":1000})")), 30u) << "the foreign session is locked";
  const ToolOutcome one = call("list_sessions", R"({"limit":1})");
  // The first 30 bytes reach just past the newest session's id, so they fix the indentation, the
  // first key and the order at once.
  EXPECT_EQ(one.text.substr(0, 30), "[\n  {\n    \"session_id\": \"s-129");
  EXPECT_NE(one.text.find("\"waiting_for_key\": false\n  }\n]"), std::string::npos) << one.text;
}

struct SessionIdCase {
  std::string name;
  std::string args;
  std::string text;
};

class SessionIds : public ToolsTest, public ::testing::WithParamInterface<SessionIdCase> {};

// The library is empty here, so an id that passed the check would be answered with "no transcript
// for session ..." instead of the texts expected.
TEST_P(SessionIds, AreCheckedBeforeAnyFileIsRead) {
  EXPECT_EQ(call("get_transcript", GetParam().args), (ToolOutcome{true, GetParam().text}));
  EXPECT_EQ(call("get_summary", GetParam().args), (ToolOutcome{true, GetParam().text}));
}

// Two refusals are told apart: an id that is absent, blank or not a string is missing, while one
// with a forbidden form is invalid. " a" is thus invalid but "   " is missing. Arguments that are
// not an object count as having no id.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionIds,
    ::testing::Values(SessionIdCase{"Dot", R"({"session_id":"."})", "invalid session_id"},
                      SessionIdCase{"TwoDots", R"({"session_id":".."})", "invalid session_id"},
                      SessionIdCase{"Slash", R"({"session_id":"a/b"})", "invalid session_id"},
                      SessionIdCase{"Backslash", R"({"session_id":"a\\b"})", "invalid session_id"},
                      SessionIdCase{"Colon", R"({"session_id":"a:b"})", "invalid session_id"},
                      SessionIdCase{"LeadingSpace", R"({"session_id":" a"})", "invalid session_id"},
                      SessionIdCase{"TooLong", R"({"session_id":")" + std::string(256, 'a') + "\"}",
                                    "invalid session_id"},
                      SessionIdCase{"Spaces", R"({"session_id":"   "})", "missing required argument: session_id"},
                      SessionIdCase{"Number", R"({"session_id":5})", "missing required argument: session_id"},
                      SessionIdCase{"Missing", R"({})", "missing required argument: session_id"},
                      SessionIdCase{"NotAnObject", R"([1])", "missing required argument: session_id"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ToolsTest, TranscriptsAndSummariesAreTheStoredTexts) {
  const auto generated = library::testing::generate_library(m_profile.path(), {.sessions = 6, .transcript_minutes = 1});
  for (const FixtureSession& session : generated.sessions) {
    const std::string args = R"({"session_id":")" + session.session_id + "\"}";
    // The expected text is read from the profile through the session file reader, so the
    // comparison holds for files stored sealed as well as plain.
    const auto stored = sealfile::read_session_file(m_profile.sessions() / session.session_id / "transcript.md");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(call("get_transcript", args), (ToolOutcome{false, std::string(stored->begin(), stored->end())}));
    // Only sessions without a generated summary are checked here; a stored summary is covered by
    // the import below.
    if (!session.summary_json) {
      EXPECT_EQ(call("get_summary", args), (ToolOutcome{true, "no summary generated for session " + session.session_id}));
    }
  }
  // A summary in the current format answers its Markdown as stored.
  allow_write(true);
  const ToolOutcome imported = call("import_session", R"({"summary_md":"## TL;DR\nShip it.\n\n## Decisions\n- Friday"})");
  ASSERT_FALSE(imported.is_error) << imported.text;
  // The new session's id follows a lead-in of 17 bytes, so a change to the import's wording would
  // break the path and the call built from it. The assertion above makes sure this is the success
  // text.
  const std::string id = imported.text.substr(17);
  const auto summary_md = sealfile::read_session_file(m_profile.sessions() / id / "summary.md");
  ASSERT_TRUE(summary_md.has_value());
  EXPECT_EQ(call("get_summary", R"({"session_id":")" + id + "\"}"),
            (ToolOutcome{false, std::string(summary_md->begin(), summary_md->end())}));
  EXPECT_EQ(call("get_transcript", R"({"session_id":"nope"})"),
            (ToolOutcome{true, "no transcript for session nope (not finalized, or wrong id \u2014 use list_sessions)"}));
  // Tags come most used first, their members in byte order.
  const ToolOutcome tags = call("list_tags");
  ASSERT_FALSE(tags.is_error);
  // These 20 bytes end inside the first key: color_hex comes first because the members are sorted.
  EXPECT_EQ(tags.text.substr(0, 20), "[\n  {\n    \"color_hex");
  EXPECT_EQ(listed(tags), generated.tags.size());
}

TEST_F(ToolsTest, SearchRanksTheMatchingSessionFirstAndBoundsTopK) {
  add("s-coffee", {"the coffee machine in the office is broken again today"});
  // Stored sealed, unlike the other two, so finding it shows that search reads sealed sessions as
  // well. It shares "next week" with s-hiring, but only it has the words of the query.
  add("s-budget", {"we review the quarterly budget planning for next week"}, Storage::Sealed);
  add("s-hiring", {"hiring engineers for the security audit team next week"});
  const ToolOutcome found = call("search_meetings", R"({"query":"quarterly budget planning"})");
  ASSERT_FALSE(found.is_error) << found.text;
  const json::Value result = arguments(found.text);
  const json::Array& citations = result.find("citations")->as_array();
  ASSERT_FALSE(citations.empty());
  EXPECT_EQ(citations.front().find("session_id")->as_string(), "s-budget");
  EXPECT_EQ(result.find("indexed_sessions")->as_u64(), 3u);
  EXPECT_EQ(found.text.substr(0, 35), "{\n  \"citations\": [\n    {\n      \"ses");

  // Zero is a valid top_k and not a call for the default: no citations come back, yet total_chunks
  // still counts the whole index, one chunk for each of the three short sessions.
  const json::Value none = arguments(call("search_meetings", R"({"query":"budget","top_k":0})").text);
  EXPECT_TRUE(none.find("citations")->as_array().empty());
  EXPECT_EQ(none.find("total_chunks")->as_u64(), 3u);
  EXPECT_EQ(call("search_meetings", R"({"query":"   "})"), (ToolOutcome{true, "missing required argument: query"}));
}

TEST_F(ToolsTest, TopKOfBadShapesIsTheDefaultAndLargeOnesAreCapped) {
  // All 30 sessions contain the query's word, more than the cap of 25, so the size of the answer
  // depends on top_k alone.
  for (int i = 0; i < 30; ++i) add("s-" + std::to_string(i), {"budget line number " + std::to_string(i)});
  const auto count = [&](std::string_view top_k) {
    // If the call failed, its plain error text would not parse, and arguments() would throw
    // instead of giving a wrong count.
    const json::Value result = arguments(call("search_meetings", R"({"query":"budget","top_k":)" + std::string(top_k) + "}").text);
    return result.find("citations")->as_array().size();
  };
  // The default is 8. As with the limit of list_sessions, 1e2 and a quoted number do not count as
  // whole numbers.
  for (const std::string_view top_k : {"-1", "2.5", "1e2", "\"10\""}) EXPECT_EQ(count(top_k), 8u) << top_k;
  EXPECT_EQ(count("100"), 25u);
  EXPECT_EQ(count("3"), 3u);
}

}  // namespace
}  // namespace tavik::mcp

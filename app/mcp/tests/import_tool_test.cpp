#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/library_rows.h"
#include "outcome_print.h"
#include "tavik/mcp/jsonrpc.h"
#include "tavik/mcp/mcp_tools.h"
#include "tavik/mcp/testing/import_profile.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/vault/vault_state.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;

class ImportToolTest : public ::testing::Test {
 protected:
  ImportToolTest() {
    testing::open_for_imports(m_state, m_vault);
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

  ToolOutcome import(std::string_view args) {
    auto value = json::parse(args);
    EXPECT_TRUE(value.has_value());
    return mcp_call_tool(m_context, "import_session", value ? *value : json::Value());
  }

  std::string id_of(const ToolOutcome& outcome) {
    EXPECT_FALSE(outcome.is_error) << outcome.text;
    EXPECT_TRUE(outcome.text.starts_with("imported session "));
    return outcome.text.substr(17);
  }

  std::string file(const std::string& id, std::string_view name) {
    auto bytes = sealfile::read_session_file(m_profile.sessions() / id / name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
  }

  std::size_t session_folders() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_profile.sessions())) ++count;
    return count;
  }

  sealfile::testing::SealedProfile m_profile;
  foundation::AppState m_state{m_profile.path()};
  vault::VaultState m_vault;
  std::vector<std::string> m_events;
  std::vector<std::string> m_imported;
  McpToolContext m_context;
};

TEST_F(ImportToolTest, ASessionFromTextJoinsTheLibraryAndIsAnnounced) {
  const std::string id = id_of(import(
      R"({"title":"  Weekly  ","occurred_at":1700000000,"transcript_md":"\n**Alice:** Ship Friday.\n",)"
      R"("summary_md":"## TL;DR\nShipping.","tag_ids":["t-1","no-such-tag"],"extra":true})"));
  EXPECT_TRUE(id.starts_with("tavik-import-"));
  EXPECT_EQ(file(id, "transcript.md"), "**Alice:** Ship Friday.");
  EXPECT_EQ(file(id, "summary.md"), "## TL;DR\nShipping.");
  EXPECT_EQ(file(id, "notes.md"), "<missing>");
  auto rows = library::list_session_rows(m_state);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().session_id, id);
  EXPECT_EQ(rows->front().title, "  Weekly  ");
  EXPECT_EQ(rows->front().created_at_unix_seconds, 1700000000);
  EXPECT_EQ(rows->front().tag_ids, (std::vector<std::string>{"t-1", "no-such-tag"}));
  EXPECT_EQ(m_events, (std::vector<std::string>{R"(library:changed {"kind":"added","session_id":")" + id + "\"}"}));
  EXPECT_EQ(m_imported, std::vector<std::string>{id});
}

// A folder name: the import's second, and the number after it that a second
// import within that second takes (1 for none).
struct ImportFolderName {
  std::string second;
  int number = 1;
};

ImportFolderName import_folder_name(const std::string& id) {
  const std::string_view prefix = "tavik-import-";
  const std::string rest = id.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string::npos) return {rest, 1};
  return {rest.substr(0, dash), std::stoi(rest.substr(dash + 1))};
}

TEST_F(ImportToolTest, TwoImportsInOneSecondGetTheNextFolderName) {
  // The clock may tick between the two calls; a pair inside one second is
  // what is looked at. A pair after such a tick may find the later second
  // taken already, so it is each pair's own numbers that are compared.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string first = id_of(import(R"({"notes_md":"one"})"));
    const std::string second = id_of(import(R"({"notes_md":"two"})"));
    const ImportFolderName first_name = import_folder_name(first);
    const ImportFolderName second_name = import_folder_name(second);
    if (first_name.second == second_name.second) {
      EXPECT_EQ(second, fmt::format("tavik-import-{}-{}", first_name.second, first_name.number + 1));
      EXPECT_EQ(file(second, "notes.md"), "two");
      EXPECT_EQ(m_imported.size(), static_cast<std::size_t>(2 * (attempt + 1)));
      return;
    }
  }
  FAIL() << "no two imports fell within one second";
}

TEST_F(ImportToolTest, ImportWithoutAnyTextCreatesNothing) {
  for (const std::string_view args : {"{}", R"({"transcript_md":"  ","summary_md":null,"notes_md":"\n"})"}) {
    EXPECT_EQ(import(args), (ToolOutcome{true, "config: import_session: need at least one of transcript_md / "
                                               "summary_md / notes_md"}))
        << args;
  }
  EXPECT_EQ(session_folders(), 0u);
  EXPECT_TRUE(m_events.empty());
}

struct BadArgumentsCase {
  std::string name;
  std::string args;
  std::string reader_text;
};

class BadArguments : public ImportToolTest, public ::testing::WithParamInterface<BadArgumentsCase> {};

TEST_P(BadArguments, AreRefusedWithTheReadersDescription) {
  EXPECT_EQ(import(GetParam().args), (ToolOutcome{true, "bad import_session arguments: " + GetParam().reader_text}));
  EXPECT_EQ(session_folders(), 0u);
  EXPECT_TRUE(m_imported.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(
        BadArgumentsCase{"NullTagIds", R"({"notes_md":"n","tag_ids":null})", "invalid type: null, expected a sequence"},
        BadArgumentsCase{"OccurredAtWithExponent", R"({"notes_md":"n","occurred_at":1.7e9})",
                         "invalid type: floating point `1700000000.0`, expected i64"},
        BadArgumentsCase{"TitleNotAString", R"({"notes_md":"n","title":5})", "invalid type: integer `5`, expected a string"},
        BadArgumentsCase{"EmptyArray", R"([])", "invalid length 0, expected struct ImportSessionRequest with 6 elements"},
        BadArgumentsCase{"SeventhElement", R"([null,null,null,null,"n",[],7])",
                         "invalid length 7, expected fewer elements in array"},
        BadArgumentsCase{"AString", R"("notes")", "invalid type: string \"notes\", expected struct ImportSessionRequest"},
        BadArgumentsCase{"Null", R"(null)", "invalid type: null, expected struct ImportSessionRequest"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ImportToolTest, AMemberGivenTwiceInTheMessageIsRefused) {
  const auto reply = handle_jsonrpc_message(
      make_tool_host(m_context),
      R"({"id":1,"method":"tools/call","params":{"name":"import_session","arguments":{"notes_md":"a","notes_md":"b"}}})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find(R"("text":"bad import_session arguments: duplicate field `notes_md`)"), std::string::npos) << *reply;
  EXPECT_EQ(session_folders(), 0u);
}

TEST_F(ImportToolTest, TheArrayFormReadsByPosition) {
  const std::string id = id_of(import(R"([null,null,null,null,"just notes"])"));
  EXPECT_EQ(file(id, "notes.md"), "just notes");
  EXPECT_EQ(file(id, "transcript.md"), "<missing>");
}

TEST_F(ImportToolTest, AFailedWriteRemovesTheFolderAndAnnouncesNothing) {
  {
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const fs::path& path) {
          return op == syncsafe::FileOp::Rename && path.filename() == "summary.md" ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    const ToolOutcome failed = import(R"({"transcript_md":"t","summary_md":"s"})");
    EXPECT_TRUE(failed.is_error);
    EXPECT_TRUE(failed.text.starts_with("io: write ")) << failed.text;
  }
  EXPECT_EQ(session_folders(), 0u);
  auto rows = library::list_session_rows(m_state);
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(m_events.empty());
  EXPECT_TRUE(m_imported.empty());
}

}  // namespace
}  // namespace tavik::mcp

// The MCP protocol's public client library (installed under tests/mcp_client
// from the npm registry) against a real server over a generated library.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tavik/assistants/library_search.h"
#include "tavik/embeddings/testing/generated_models.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/mcp/mcp_handle.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/mcp/mcp_tools.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/leased_port.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/vault_state.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;
using library::testing::FixtureSession;
using library::testing::Storage;

// A file that can't be read yields an empty string rather than a failure here, so a missing
// transcript or summary shows up later, as an empty expectation in expected.json.
std::string stored(const fs::path& file) {
  auto bytes = sealfile::read_session_file(file);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

TEST(McpClient, TheProtocolsClientLibraryReachesTheLibrary) {
  tavik::testing::TempDir scratch;
  tavik::testing::ScopedEnv env;
  // The model folder is set before the cached indexes are dropped, so an index built by an earlier
  // test in this process is not reused with the generated models.
  env.set("TAVIK_EMBED_DIR", embeddings::testing::generate_embedding_models(scratch / "models").string());
  assistants::drop_cached_library_indexes();
  library::notify_library_changed();
  sealfile::testing::SealedProfile profile;
  foundation::AppState state(profile.path());
  vault::VaultState vault;
  vault.set_keys(vault::DecryptedKeys{});
  ASSERT_TRUE(foundation::modify_machine_settings(state, [](foundation::MachineSettings& s) {
                s.mcp_allow_write = true;
              }).has_value());

  const auto generated = library::testing::generate_library(profile.path(), {.sessions = 4, .transcript_minutes = 1});
  FixtureSession budget;
  budget.session_id = "s-budget";
  budget.storage = Storage::Sealed;
  budget.title = "Budget";
  budget.created_at_unix_seconds = 1700000500;
  budget.chunk_seconds = {60.0};
  // The query "quarterly budget planning" written to the expectations below is taken word for word
  // from this sentence, which is why s-budget is expected first.
  budget.speech = {"we review the quarterly budget planning for next week"};
  library::testing::write_fixture_session(profile.sessions(), budget);

  // The context holds plain pointers to state and vault, and the handle's tools callback captures
  // the context by reference. All three are declared before the handle and so are destroyed after
  // it.
  const McpToolContext context{.state = &state, .vault = &vault, .emit = {}, .on_imported = {}};
  // A summary in the current format comes from an import.
  const ToolOutcome summarised = mcp_import_session(
      context, *json::parse(R"({"title":"Retro","summary_md":"## TL;DR\nShip Friday.\n\n## Decisions\n- Ship"})"));
  ASSERT_FALSE(summarised.is_error) << summarised.text;
  // The session id is what follows the first 17 characters of the import's reply, so a change to
  // that wording must change this number too. The assertion above keeps an error text from being
  // cut up as an id.
  const std::string summary_id = summarised.text.substr(17);

  json::Object transcripts;
  for (const FixtureSession& session : generated.sessions) {
    transcripts.emplace(session.session_id, stored(profile.sessions() / session.session_id / "transcript.md"));
  }
  // The generated list does not hold this session, so it is added by hand: 4 + 1 = 5 transcripts
  // are expected.
  transcripts.emplace("s-budget", stored(profile.sessions() / "s-budget" / "transcript.md"));
  json::Object summaries;
  summaries.emplace(summary_id, stored(profile.sessions() / summary_id / "summary.md"));
  json::Object search;
  search.emplace("query", "quarterly budget planning");
  search.emplace("first", "s-budget");
  json::Object expectations;
  expectations.emplace("transcripts", std::move(transcripts));
  expectations.emplace("summaries", std::move(summaries));
  expectations.emplace("search", std::move(search));
  // Only the number of tags is passed on, not their names.
  expectations.emplace("tags", generated.tags.size());
  expectations.emplace("write", true);
  json::Writer writer;
  writer.value(json::Value(std::move(expectations)));
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // client is started to read the file.
  std::ofstream(scratch / "expected.json") << writer.take_text();

  // The handle binds it later: a port no test beside this one takes.
  const std::uint16_t chosen = tavik::testing::lease_port();
  McpHandle handle({.settings = [chosen] { return McpSettings{.enabled = true, .port = chosen}; },
                    .current_token = []() -> std::expected<std::optional<vault::SecretText>, foundation::AppError> {
                      // The same token is spelled out again in the client's command line below,
                      // and the two must agree.
                      return std::optional<vault::SecretText>(vault::SecretText("client-test-token"));
                    },
                    .tools = [&context] { return make_tool_host(context); },
                    .on_ui_thread = {},
                    .spawn_blocking = {}});
  ASSERT_TRUE(handle.apply_state().has_value());

  using tavik::testing::shell_quoted;
  // The script gets three arguments in this order: the server's address, the token and the path of
  // the expectations.
  const std::string command = shell_quoted(TAVIK_NODE) + " " +
                              shell_quoted(std::filesystem::path(TAVIK_MCP_CLIENT_DIR) / "client_test.mjs") +
                              " http://127.0.0.1:" + std::to_string(chosen) + "/mcp client-test-token " +
                              shell_quoted(scratch / "expected.json");
  // This blocks until the client exits, and any status but 0 fails the test. The row count below
  // is still checked then.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // Each protocol version imported one session through the client.
  auto rows = library::list_session_rows(state);
  ASSERT_TRUE(rows.has_value());
  // With 4 generated sessions, the budget session and the imported Retro make 2 more, and the
  // client's imports 3: 4 + 2 + 3 = 9 rows.
  EXPECT_EQ(rows->size(), generated.sessions.size() + 2 + 3);
  assistants::drop_cached_library_indexes();
}

}  // namespace
}  // namespace tavik::mcp

// The workflows an assistant's import over MCP starts, through the
// application's own trigger: the import always counts as done, and what
// could not be queued is one warning under the tools' log target.

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/foundation/app_state.h"
#include "tavik/integrations/workflows/workflow_store.h"
#include "tavik/json/json.h"
#include "tavik/mcp/mcp_tools.h"
#include "tavik/mcp/testing/import_profile.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/captured_log.h"
#include "tavik/vault/vault_state.h"
#include "workflow_handlers.h"

namespace tavik::shell {
namespace {

// Imports a session through the tool call with the application's trigger installed as on_imported,
// then compares the log with what the trigger should have reported. The context holds pointers to
// the fixture's own state and vault, which the constructor opens for imports first. One test lets
// the tool run the trigger; the other calls it directly with an id that has no session.
class McpImportWorkflows : public ::testing::Test {
 protected:
  auto trigger() { return mcp_import_workflows(m_profile.path()); }

  McpImportWorkflows() {
    mcp::testing::open_for_imports(m_state, m_vault);
    m_context = {.state = &m_state,
                 .vault = &m_vault,
                 .emit = [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; },
                 .on_imported = trigger()};
  }

  std::vector<tavik::testing::CapturedRecord> warnings() const {
    std::vector<tavik::testing::CapturedRecord> found;
    for (const auto& record : m_log.records()) {
      // Levels with lower values than Warn are kept as well, so such a record would also break the
      // expected count of one.
      if (record.level <= base::LogLevel::Warn) found.push_back(record);
    }
    return found;
  }

  sealfile::testing::SealedProfile m_profile;
  // Takes its path from m_profile, which therefore has to be declared first.
  foundation::AppState m_state{m_profile.path()};
  vault::VaultState m_vault;
  tavik::testing::CapturedLog m_log;
  mcp::McpToolContext m_context;
};

TEST_F(McpImportWorkflows, WorkflowsThatCannotBeQueuedAreOneWarningAndTheImportStillCounts) {
  std::ofstream(integrations::workflows_path(m_profile.path()), std::ios::binary) << "{ not workflows";
  // Loading the broken file here yields the error whose text the warning must carry, so the test
  // doesn't spell out the parser's wording.
  const auto unreadable = integrations::load_workflows(m_profile.path());
  ASSERT_FALSE(unreadable);

  const mcp::ToolOutcome outcome =
      mcp::mcp_call_tool(m_context, "import_session", json::parse(R"({"notes_md":"Ship on Friday."})").value());
  ASSERT_FALSE(outcome.is_error) << outcome.text;
  ASSERT_TRUE(outcome.text.starts_with("imported session "));
  // The prefix "imported session " is 17 characters long; all that follows it is taken as the id.
  const std::string id = outcome.text.substr(17);
  const auto logged = warnings();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "mcp::tools");
  EXPECT_EQ(logged[0].message, "workflow dispatch (imported " + id +
                                   "): " + foundation::display_app_error(unreadable.error()));
}

// A session whose snapshot cannot be taken queues no workflow, without a
// word in the log.
TEST_F(McpImportWorkflows, ASessionWithoutASnapshotQueuesNothingAndLogsNothing) {
  // Records from the fixture's setup may already be there, so only those added after this count
  // are checked, at whatever level.
  const std::size_t before = m_log.records().size();
  (void)trigger()("no-such-session");
  const auto records = m_log.records();
  for (std::size_t i = before; i < records.size(); ++i) {
    ADD_FAILURE() << "logged at level " << static_cast<int>(records[i].level) << " [" << records[i].target
                  << "]: " << records[i].message;
  }
}

}  // namespace
}  // namespace tavik::shell

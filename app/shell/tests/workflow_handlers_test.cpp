/*
 * Writes two history stores straight to disk, then asks for pages of them through the command
 * dispatcher and checks how many entries come back and in which order. Entry i carries the time i,
 * so a page's times alone show which entries it holds. Both commands run through the same table of
 * cases.
 */
#include "workflow_handlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_page.h"
#include "tavik/commands/history_files.h"
#include "tavik/commands/integration_history_store.h"
#include "tavik/commands/workflow_history_records.h"
#include "tavik/json/json.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::shell {
namespace {

// Above the 500-entry page cap, so a capped page can be told from the whole store.
constexpr int STORED = 600;

// The two history commands page through their stores newest first, and a
// page holds at most 500 entries whatever it asks for.
class HistoryPages : public ::testing::Test {
 protected:
  HistoryPages() {
    auto host = std::make_shared<WorkflowCommandHost>();
    host->state = foundation::new_app_state(m_dir.path());
    host->vault = std::make_shared<vault::VaultState>();
    // Runs each task at once on the calling thread, which lets page() look for the answer as soon
    // as handle() returns.
    m_dispatcher = std::make_unique<Dispatcher>([](std::function<void()> task) { task(); });
    register_workflow_commands(*m_dispatcher, host);
    write_histories();
  }

  // STORED entries in each store, at_unix_seconds 1 (oldest) to STORED.
  void write_histories() {
    std::string integrations;
    std::string workflows;
    for (int i = 1; i <= STORED; ++i) {
      commands::HistoryEntry entry;
      entry.at_unix_seconds = i;
      entry.session_id = "s" + std::to_string(i);
      entry.integration_id = "i1";
      entry.integration_name = "Receiver";
      entry.kind = "webhook";
      entry.status = "ok";
      integrations += commands::integration_history_line(entry).value() + "\n";
      commands::WorkflowRunRecord run;
      run.run_id = "r" + std::to_string(i);
      run.at_unix_seconds = i;
      run.workflow_id = "w1";
      run.workflow_name = "Send";
      run.session_id = entry.session_id;
      run.status = "ok";
      workflows += commands::serialize_workflow_run_line(run).value();
    }
    write(commands::INTEGRATION_HISTORY_FOLDER, integrations);
    write(commands::WORKFLOW_HISTORY_FOLDER, workflows);
  }
  void write(std::string_view folder, const std::string& text) {
    const auto path = m_dir.path() / folder;
    std::filesystem::create_directories(path);
    // The temporary stream closes at the end of this statement, so the text is on file before a
    // command reads it.
    std::ofstream(path / "current.jsonl", std::ios::binary) << text;
  }

  // The at_unix_seconds of the page's entries, in the order answered.
  std::vector<std::uint64_t> page(const std::string& command, int limit, int skip) {
    auto answered = std::make_shared<testing::FakePage>();
    const std::string args = R"({"limit":)" + std::to_string(limit) + R"(,"skip":)" + std::to_string(skip) + "}";
    m_dispatcher->handle(Call{command, json::parse(args).value(), "main", answered});
    const auto answers = answered->answers();
    EXPECT_EQ(answers.size(), 1u);
    std::vector<std::uint64_t> times;
    // A failed EXPECT does not leave the function, so this return keeps front() from being called
    // on an empty list.
    if (answers.empty()) return times;
    const auto value = json::parse(answers.front());
    EXPECT_TRUE(value && value->find("ok") != nullptr) << answers.front();
    if (!value || value->find("ok") == nullptr) return times;
    for (const auto& entry : value->find("ok")->as_array()) times.push_back(entry.find("at_unix_seconds")->as_u64());
    return times;
  }

  ::tavik::testing::TempDir m_dir;
  // Declared after m_dir and so destroyed before it, while the folder still exists.
  std::unique_ptr<Dispatcher> m_dispatcher;
};

TEST_F(HistoryPages, APageHoldsAtMostFiveHundredEntriesNewestFirst) {
  struct Case {
    int limit;
    int skip;
    std::size_t entries;
    std::uint64_t newest;  // of the page; 0 when it is empty
  };
  for (const std::string command : {"integration_history", "workflow_history_read"}) {
    // Skipping 550 of 600 leaves the entries timed 50 down to 1, so 50 entries with 50 as the
    // newest. Limits of 501 and 1000 are cut to 500, giving 600 down to 101. A limit of 0 or a
    // skip of all 600 gives an empty page.
    for (const Case c : {Case{1000, 0, 500, STORED}, Case{501, 0, 500, STORED}, Case{500, 0, 500, STORED},
                         Case{0, 0, 0, 0}, Case{1000, 550, 50, STORED - 550}, Case{10, STORED, 0, 0}}) {
      SCOPED_TRACE(command + " limit " + std::to_string(c.limit) + " skip " + std::to_string(c.skip));
      const auto times = page(command, c.limit, c.skip);
      ASSERT_EQ(times.size(), c.entries);
      if (times.empty()) continue;
      EXPECT_EQ(times.front(), c.newest);
      // Read from the back, a newest-first page must rise in time.
      EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend())) << "newest first";
    }
  }
}

}  // namespace
}  // namespace tavik::shell

// Reading a history store from real files: file order, newest first, skip
// and limit, bad lines and bad files.

#include "tavik/commands/history_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::commands {
namespace {

namespace fs = std::filesystem;

// One stored run in which just the id varies, so tests can tell records apart by it. The text has
// no line feed; callers add it, or leave it off to test an unfinished last line.
std::string run_line(const std::string& id) {
  WorkflowRunRecord record{id, 1, "w", "W", "s", std::nullopt, WorkflowTrigger::Imported, "ok", {}};
  return json::write(record).value();
}

// The integration counterpart of run_line, told apart by the session id.
std::string entry_line(const std::string& session) {
  HistoryEntry entry{1, session, "m", std::nullopt, "i", "I", "webhook", {"summary"}, "sent"};
  return json::write(entry).value();
}

std::vector<std::string> run_ids(const std::vector<WorkflowRunRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.run_id);
  return ids;
}

// Gives each test its own temporary store. The history folder does not exist until the first
// write, which the missing folder test relies on.
class HistoryFiles : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) {
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(syncsafe::syncsafe_create_dir_all(m_folder));
    ASSERT_TRUE(syncsafe::syncsafe_write_atomic(m_folder / name, text));
  }
  // Three files of runs: 2.jsonl is the oldest numbered file but sorts by
  // value below 10.jsonl.
  void write_store() {
    write("2.jsonl", run_line("a") + "\n" + run_line("b") + "\n");
    write("10.jsonl", run_line("c") + "\n" + run_line("d") + "\n");
    // Ids run from a, the oldest, to g, the newest, and g has no line feed after it.
    write("current.jsonl", run_line("e") + "\n" + run_line("f") + "\n" + run_line("g"));
  }

  testing::TempDir m_dir;
  // Built from m_dir, so it must be declared after it.
  fs::path m_folder = m_dir / std::string(WORKFLOW_HISTORY_FOLDER);
};

// Numbers are compared by value, leading zeros included: 0100 is 100 and comes before 10, and 003
// is 3 and comes before 2. The long row of nines does not fit in 64 bits and must still sort as
// the highest number. Names that are not all digits before .jsonl are left out, apart from
// current.jsonl.
TEST_F(HistoryFiles, FilesComeCurrentFirstThenHighestNumberFirst) {
  write("current.jsonl", "");
  for (const char* name : {"2.jsonl", "10.jsonl", "9.jsonl", "003.jsonl", "0100.jsonl", "99999999999999999999999.jsonl",
                           "x.jsonl", "1.json", ".jsonl", "1a.jsonl", "current.jsonl.tmp.1.1"}) {
    write(name, "");
  }
  fs::create_directory(m_folder / "7.jsonl");  // a folder is no history file
  std::vector<std::string> names;
  for (const fs::path& file : history_files_newest_first(m_folder)) names.push_back(file.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"current.jsonl", "99999999999999999999999.jsonl", "0100.jsonl", "10.jsonl",
                                             "9.jsonl", "003.jsonl", "2.jsonl"}));
}

TEST_F(HistoryFiles, MissingFolderGivesNothing) {
  EXPECT_TRUE(history_files_newest_first(m_folder).empty());
  EXPECT_TRUE(read_workflow_history(m_folder, 10, 0).empty());
}

struct PageCase {
  std::size_t limit;
  std::size_t skip;
  std::vector<std::string> ids;
};

// HistoryFiles already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class HistoryPages : public HistoryFiles, public ::testing::WithParamInterface<PageCase> {};

TEST_P(HistoryPages, RunNewestFirst) {
  write_store();
  EXPECT_EQ(run_ids(read_workflow_history(m_folder, GetParam().limit, GetParam().skip)), GetParam().ids);
}

// Skip counts records from the newest across file borders. With limit 3 and skip 2, g and f are
// dropped, e comes from current.jsonl, and d and c come from 10.jsonl. Skipping all seven gives an
// empty page, not an error.
INSTANTIATE_TEST_SUITE_P(HistoryFiles, HistoryPages,
                         ::testing::Values(PageCase{100, 0, {"g", "f", "e", "d", "c", "b", "a"}},
                                           PageCase{2, 0, {"g", "f"}}, PageCase{3, 2, {"e", "d", "c"}},
                                           PageCase{2, 5, {"b", "a"}}, PageCase{5, 6, {"a"}}, PageCase{5, 7, {}},
                                           PageCase{0, 0, {}}));

TEST_F(HistoryFiles, NoFurtherFileIsOpenedOnceTheLimitIsReached) {
  write_store();
  std::mutex mutex;
  std::set<std::string> touched;
  // Returning 0 injects no fault, so this hook just records which files are touched. It is
  // installed after write_store, whose own writes would otherwise put 2.jsonl in the set.
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp, const fs::path& path) {
        std::lock_guard lock(mutex);
        touched.insert(path.filename().string());
        return 0;
      },
      [](std::uint64_t) {});
  // Three records come from current.jsonl and the fourth from 10.jsonl, so the limit is met before
  // 2.jsonl is needed.
  EXPECT_EQ(run_ids(read_workflow_history(m_folder, 4, 0)), (std::vector<std::string>{"g", "f", "e", "d"}));
  EXPECT_TRUE(touched.contains("10.jsonl"));
  EXPECT_FALSE(touched.contains("2.jsonl"));
}

TEST_F(HistoryFiles, BadLinesAndBadFilesCostOnlyThemselves) {
  // Holds a good line, a cut object, a blank line, a good line ending in a carriage return and
  // line feed, and a last line cut after 25 bytes. Just e and f survive.
  write("current.jsonl", run_line("e") + "\n{\"run_id\":\n\n" + run_line("f") + "\r\n" + run_line("g").substr(0, 25));
  write("3.jsonl", run_line("x") + "\n\xff\xfe not text\n");  // not UTF-8: the whole file gives nothing
  write("2.jsonl", "garbage\n" + run_line("a") + "\n");
  EXPECT_EQ(run_ids(read_workflow_history(m_folder, 10, 0)), (std::vector<std::string>{"f", "e", "a"}));
}

TEST_F(HistoryFiles, AnUnreadableFileIsPassedOver) {
  write_store();
  syncsafe::ScopedFileFaults faults(
      [](syncsafe::FileOp op, const fs::path& path) {
        // Only reads of this one file fail, so c and d are lost and reading goes on to the older
        // 2.jsonl.
        return op == syncsafe::FileOp::Read && path.filename() == "10.jsonl" ? EIO : 0;
      },
      [](std::uint64_t) {});
  EXPECT_EQ(run_ids(read_workflow_history(m_folder, 10, 0)), (std::vector<std::string>{"g", "f", "e", "b", "a"}));
}

TEST_F(HistoryFiles, ALargeStoreReadsWhole) {
  // Many lines, each with a long unknown member, and some lines nested past
  // the reader's depth limit, which are passed over.
  std::string text;
  const std::string padding(2000, 'p');
  const std::string too_deep = "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  for (int i = 0; i < 3000; ++i) {
    // Inserting at 1 puts the padding right after the opening brace, so the reader must get past
    // it before it meets a member it knows.
    text += run_line(std::to_string(i)).insert(1, "\"pad\":\"" + padding + "\",") + "\n";
    if (i % 100 == 0) text += too_deep + "\n";
  }
  write("current.jsonl", text);
  // The limit is above 3000, so the count shows that no good line was lost and that none of the 30
  // deep lines became a record.
  const auto records = read_workflow_history(m_folder, 5000, 0);
  ASSERT_EQ(records.size(), 3000U);
  EXPECT_EQ(records.front().run_id, "2999");
  EXPECT_EQ(records.back().run_id, "0");
}

TEST_F(HistoryFiles, IntegrationHistoryReadsTheSameWay) {
  const fs::path folder = m_dir / std::string(INTEGRATION_HISTORY_FOLDER);
  ASSERT_TRUE(syncsafe::syncsafe_create_dir_all(folder));
  ASSERT_TRUE(syncsafe::syncsafe_write_atomic(folder / "current.jsonl", entry_line("s3") + "\n" + entry_line("s4")));
  ASSERT_TRUE(
      syncsafe::syncsafe_write_atomic(folder / "1.jsonl", entry_line("s1") + "\nbad\n" + entry_line("s2") + "\n"));
  std::vector<std::string> sessions;
  // Newest first the entries are s4, s3, s2, s1. Skip drops s4, and the bad line between s2 and s1
  // must not use up one of the three places, or s1 would be missing.
  for (const auto& entry : read_integration_history(folder, 3, 1)) sessions.push_back(entry.session_id);
  EXPECT_EQ(sessions, (std::vector<std::string>{"s3", "s2", "s1"}));
}

}  // namespace
}  // namespace tavik::commands

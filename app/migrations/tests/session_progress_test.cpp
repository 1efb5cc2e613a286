// The sessions a migration has finished with, kept between its runs.

#include "session_progress.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::migrations {
namespace {

namespace fs = std::filesystem;

// Checks that finished session ids outlive the object that took them: a test fills one
// SessionProgress, then builds another on the same path, so the second can answer only from the
// file. That path comes from the ledger's path and a migration id, inside a temporary folder of
// the test's own. The log capture serves the damaged file, which must be reported without stopping
// the work.
class Progress : public ::testing::Test {
 protected:
  fs::path file() const { return session_progress_path(m_dir / "migrations.json", "2026-12-some-walk"); }
  tavik::testing::TempDir m_dir;
  tavik::testing::CapturedLog m_log;
};

TEST_F(Progress, LivesBesideTheLedgerUnderItsMigrationsId) {
  EXPECT_EQ(file(), m_dir / "migrations.2026-12-some-walk.progress.json");
}

TEST_F(Progress, WhatIsSavedReadsBackAfterAReopenAndIsGoneOnceCleared) {
  {
    SessionProgress progress(file());
    EXPECT_FALSE(progress.finished("a"));
    progress.finish("a");
    progress.finish("b");
    // Finishing an id twice is allowed. These three calls must not reach SAVE_EVERY, or the file
    // would already exist at the check below.
    progress.finish("a");
    EXPECT_TRUE(progress.finished("a"));
    EXPECT_FALSE(fs::exists(file())) << "a few sessions are written together";
    progress.save();
  }
  SessionProgress reopened(file());
  EXPECT_TRUE(reopened.finished("a"));
  EXPECT_TRUE(reopened.finished("b"));
  EXPECT_FALSE(reopened.finished("c"));
  reopened.clear();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(SessionProgress(file()).finished("a"));
}

// A kill loses at most the sessions since the last write.
TEST_F(Progress, EveryFewSessionsAreWrittenWithoutASave) {
  {
    SessionProgress progress(file());
    // One id more than a batch: the last is held in memory only, and letting the object go without
    // save() must not write it.
    for (std::size_t i = 0; i < SessionProgress::SAVE_EVERY + 1; ++i) progress.finish(fmt::format("s{}", i));
  }
  SessionProgress reopened(file());
  for (std::size_t i = 0; i < SessionProgress::SAVE_EVERY; ++i) EXPECT_TRUE(reopened.finished(fmt::format("s{}", i)));
  EXPECT_FALSE(reopened.finished(fmt::format("s{}", SessionProgress::SAVE_EVERY)));
}

TEST_F(Progress, AFileThatDoesNotParseIsNoProgressAndTheNextSaveReplacesIt) {
  {
    std::FILE* out = std::fopen(file().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Array and object are left open, as by a write cut short; the readable "a" is not salvaged.
    std::fputs("{\"finished\": [\"a\"", out);
    std::fclose(out);
  }
  SessionProgress progress(file());
  EXPECT_FALSE(progress.finished("a"));
  bool warned = false;
  for (const auto& record : m_log.records()) warned |= record.level == base::LogLevel::Warn;
  EXPECT_TRUE(warned);
  progress.finish("b");
  progress.save();
  EXPECT_TRUE(SessionProgress(file()).finished("b"));
}

}  // namespace
}  // namespace tavik::migrations

// The ledger: its written form, no duplicate ids, a ledger that does not
// parse kept aside (never overwritten), and one that cannot be read never
// replaced.

#include "tavik/migrations/ledger.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "migration_fixture.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::migrations {
namespace {

using test::read_text;
using test::write_text;

class LedgerFile : public test::MigrationTest {
 protected:
  std::filesystem::path file() const { return ledger_path(profile()); }
  // Matches by prefix because the rest of the name varies. The folder is listed in no fixed order,
  // so the tests index the result only when it holds one file.
  std::vector<std::filesystem::path> kept_aside() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(profile())) {
      if (entry.path().filename().string().starts_with("migrations.json.corrupt-")) found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(LedgerFile, AMissingLedgerIsEmptyAndTheFirstRecordCreatesIt) {
  EXPECT_EQ(load_applied_migrations(profile()).value(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(file()));
  ASSERT_TRUE(mark_migration_applied(profile(), "2026-05-vault-v3-tags-out"));
  // Pins the exact bytes: two-space indent and no line end after the last brace.
  EXPECT_EQ(read_text(file()), "{\n  \"applied\": [\n    \"2026-05-vault-v3-tags-out\"\n  ]\n}");
  ASSERT_TRUE(mark_migration_applied(profile(), "second"));
  EXPECT_EQ(load_applied_migrations(profile()).value(), (std::vector<std::string>{"2026-05-vault-v3-tags-out", "second"}));
}

TEST_F(LedgerFile, ARecordedIdIsNotAddedTwiceButTheFileIsWrittenAgain) {
  write_text(file(), R"({"applied":["a","b"]})");
  ASSERT_TRUE(write_migrations_file(file(), "a"));
  // The compact input comes back indented, which shows that the file was rewritten although "a"
  // was already there.
  EXPECT_EQ(read_text(file()), "{\n  \"applied\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  // Ids compare byte for byte.
  ASSERT_TRUE(write_migrations_file(file(), "A"));
  EXPECT_EQ(load_applied_migrations(profile()).value(), (std::vector<std::string>{"a", "b", "A"}));
}

TEST_F(LedgerFile, OneThatDoesNotParseIsKeptAsideAndStartsAgainEmpty) {
  write_text(file(), "{\"applied\": [\"a\",");
  // Loading is what moves the bad file away: afterwards the ledger is gone and the copy holds the
  // same bytes.
  EXPECT_EQ(load_applied_migrations(profile()).value(), std::vector<std::string>{});
  auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), "{\"applied\": [\"a\",");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(logged().at(0).starts_with("migrations: the ledger ")) << logged().at(0);

  // A second bad ledger in the same second does not replace the first copy.
  write_text(file(), "[1]");
  // Valid JSON, but not an object with an applied list, so it is set aside too. Here the write
  // meets it first and then starts from an empty list.
  ASSERT_TRUE(write_migrations_file(file(), "new"));
  EXPECT_EQ(kept_aside().size(), 2u);
  EXPECT_EQ(load_applied_migrations(profile()).value(), std::vector<std::string>{"new"});
}

TEST_F(LedgerFile, OneThatCannotBeReadIsNeitherReadAsEmptyNorReplaced) {
  write_text(file(), R"({"applied":["a"]})");
  syncsafe::ScopedFileFaults faults(
      [this](syncsafe::FileOp op, const std::filesystem::path& path) {
        // Only opening the ledger fails; 0 lets every other operation through.
        return op == syncsafe::FileOp::Open && path == file() ? EIO : 0;
      },
      [](std::uint64_t) {});
  auto applied = load_applied_migrations(profile());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), foundation::AppErrorKind::Io);
  // Adding an id needs the old list first. Writing without it would drop "a", so the write gives
  // up.
  EXPECT_FALSE(write_migrations_file(file(), "b"));
  // The fault is still active here, but this helper reads through a plain stream that it does not
  // affect.
  EXPECT_EQ(read_text(file()), R"({"applied":["a"]})");
  // A read error says nothing about the content, so the file is not treated as corrupt.
  EXPECT_TRUE(kept_aside().empty());
}

}  // namespace
}  // namespace tavik::migrations

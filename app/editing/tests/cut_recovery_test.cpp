// What the start after a crash does with a cut's leftovers that no journal
// explains, and with a journal that names paths it has no business with.
// (Cuts the process really died in: cut_faults_test.cpp.)

#include <gtest/gtest.h>

#include "cut_journal.h"
#include "edit_test_support.h"
#include "tavik/editing/cut_recovery.h"

namespace tavik::editing::test {
namespace {

struct LeftoverCase {
  std::string name;
  std::string entry;  // below the sessions root
  bool removed;
};

class CutLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(CutLeftovers, AreRemovedOnlyWhenTheyAreACutsOwn) {
  EditProfile profile;
  write_raw(profile.folder("s1") / "manifest.json", "{}");
  const fs::path entry = profile.sessions() / GetParam().entry;
  write_raw(entry / "chunks" / "0002" / "mic.wav", "RIFF audio the cut was moving");
  finish_interrupted_cuts(profile.sessions());
  EXPECT_EQ(fs::exists(entry), !GetParam().removed);
  EXPECT_EQ(raw_bytes(profile.folder("s1") / "manifest.json"), "{}");
}

INSTANTIATE_TEST_SUITE_P(Table, CutLeftovers,
                         ::testing::Values(
                             // A stage no journal names never became a session; a work folder
                             // without its journal belongs to a cut that had landed.
                             LeftoverCase{"StageWithoutJournal", ".tavik-1700000003-4242-7.splitting", true},
                             LeftoverCase{"WorkFolderWithoutJournal", ".cut-trash-4242-8", true},
                             LeftoverCase{"HiddenFolderOfAnotherKind", ".stfolder", false},
                             LeftoverCase{"SessionEndingLikeAStage", "tavik-1.splitting", false}),
                         [](const auto& info) { return info.param.name; });

TEST(CutJournalPaths, AJournalNamingPathsOutsideItsSessionIsLeftAloneWithWhatItNames) {
  EditProfile profile;
  write_raw(profile.folder("s1") / "manifest.json", "{}");
  write_raw(profile.folder("s2") / "manifest.json", "other");
  const fs::path outside = profile.path() / "settings.json";
  write_raw(outside, "settings");
  const auto journal = [](std::string_view state, std::string folder) {
    CutJournal made;
    made.state = std::string(state);
    made.folder = std::move(folder);
    return made;
  };
  std::vector<CutJournal> journals(4);
  journals[0] = journal(CUT_COMMITTING, "s1");
  journals[0].removals = {"../settings.json"};
  journals[1] = journal(CUT_COMMITTING, "s1");
  journals[1].removals = {"s2/manifest.json"};
  journals[2] = journal(CUT_PREPARING, "..");
  journals[2].files = {{"../settings.json", "../settings.json", ""}};
  journals[3] = journal(CUT_PREPARING, "s1");
  journals[3].stage = "s2";
  journals[3].published = "s3";
  for (std::size_t i = 0; i < journals.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path work = profile.sessions() / (".cut-trash-1-" + std::to_string(i));
    fs::create_directories(work);
    ASSERT_TRUE(write_cut_journal(work, journals[i]).has_value());
    finish_interrupted_cuts(profile.sessions());
    EXPECT_TRUE(fs::exists(work / CUT_JOURNAL_NAME));
  }
  EXPECT_EQ(raw_bytes(outside), "settings");
  EXPECT_EQ(raw_bytes(profile.folder("s2") / "manifest.json"), "other");
  EXPECT_EQ(raw_bytes(profile.folder("s1") / "manifest.json"), "{}");
}

// A stage no journal names is the unpublished stage of a cut that died
// before its commit, unless a journal that could not be read is the one
// that names it: then it may be a cut half landed, and it stays.
struct UnreadJournalCase {
  std::string name;
  bool journal_is_folder;  // a read fails, rather than a parse
};

class UnreadJournal : public ::testing::TestWithParam<UnreadJournalCase> {};

TEST_P(UnreadJournal, LeavesAnUnnamedStageAlone) {
  EditProfile profile;
  write_raw(profile.folder("s1") / "manifest.json", "{}");
  const fs::path stage = profile.sessions() / ".tavik-1700000003-4242-7.splitting";
  write_raw(stage / "chunks" / "0002" / "mic.wav", "RIFF audio the cut was moving");
  const fs::path work = profile.sessions() / ".cut-trash-4242-9";
  if (GetParam().journal_is_folder) {
    fs::create_directories(work / CUT_JOURNAL_NAME);
  } else {
    write_raw(work / CUT_JOURNAL_NAME, "{\"state\":\"committing\",\"fol");
  }
  finish_interrupted_cuts(profile.sessions());
  EXPECT_EQ(raw_bytes(stage / "chunks" / "0002" / "mic.wav"), "RIFF audio the cut was moving");
  EXPECT_TRUE(fs::exists(work / CUT_JOURNAL_NAME));
  EXPECT_EQ(raw_bytes(profile.folder("s1") / "manifest.json"), "{}");

  // Once the journal is gone, the stage is known for what it is.
  fs::remove_all(work);
  finish_interrupted_cuts(profile.sessions());
  EXPECT_FALSE(fs::exists(stage));
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadJournal,
                         ::testing::Values(UnreadJournalCase{"JournalThatDoesNotParse", false},
                                           UnreadJournalCase{"JournalThatCannotBeRead", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::editing::test

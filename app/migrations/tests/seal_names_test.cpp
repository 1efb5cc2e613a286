// Which files the sealing pass seals, leaves alone or removes: transient
// names, exclusions, leftovers by age, the first bytes, and the listing
// that never follows a link.

#include "seal_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "migration_fixture.h"

namespace tavik::migrations {
namespace {

using test::age;
using test::write_text;


struct NameCase {
  std::string name;
  bool transient;
};

// Each case runs as a test of its own, and the name is streamed into the failure message because
// the generated test names carry just an index.
class TransientNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(TransientNames, AreTheUnfinishedTemporaries) {
  EXPECT_EQ(is_transient_file_name(GetParam().name), GetParam().transient) << GetParam().name;
}

// The accepted shapes are a ".tmp" ending, a "tmp" part followed by two numbers, and the two
// syncthing prefixes. The false cases sit one step away from these: "x.tmp.1." and "x.tmp..2" have
// an empty number, "x.tmp.a.2" a letter in place of one, "x.TMP" the wrong case, "~syncthin" a
// cut-off prefix, and "1.2" the numbers without "tmp" before them.
INSTANTIATE_TEST_SUITE_P(
    Names, TransientNames,
    ::testing::Values(NameCase{"manifest.json.tmp.4120.7", true}, NameCase{"tmp.1.2", true},
                      NameCase{".tmp.1.2", true}, NameCase{"notes.md.tmp", true}, NameCase{".tmp", true},
                      NameCase{"~syncthing~x.tmp", true}, NameCase{".syncthing.a", true},
                      NameCase{"~syncthing~", true}, NameCase{"~syncthin", false}, NameCase{"x.tmp.1.", false}, NameCase{"x.tmp..2", false},
                      NameCase{"x.tmpx.1.2", false}, NameCase{"x.TMP", false}, NameCase{"tmp", false},
                      NameCase{"mic.wav", false}, NameCase{"x.tmp.a.2", false}, NameCase{"1.2", false}));

struct ExcludedCase {
  std::string relative;
  bool excluded;
};

class Exclusions : public ::testing::TestWithParam<ExcludedCase> {};

TEST_P(Exclusions, AreNeverSealed) {
  EXPECT_EQ(is_excluded_from_sealing(GetParam().relative), GetParam().excluded) << GetParam().relative;
}

// The last part of the path decides, so "chunks/key.json" is excluded like "key.json", and so are
// the conflict copies that sync tools make of a key file. Names must match as a whole: "keys.json"
// and "desktop.ini.bak" are sealed. "notes.md.tmp" is excluded as a transient name.
INSTANTIATE_TEST_SUITE_P(
    Names, Exclusions,
    ::testing::Values(ExcludedCase{"key.json", true}, ExcludedCase{"chunks/key.json", true},
                      ExcludedCase{"key.sync-conflict-20240101-120000-ABCDEFG.json", true},
                      ExcludedCase{"key (conflicted copy).json", true}, ExcludedCase{"desktop.ini", true},
                      ExcludedCase{".DS_Store", true}, ExcludedCase{"chunks/Thumbs.db", true},
                      ExcludedCase{"notes.md.tmp", true}, ExcludedCase{"manifest.json", false},
                      ExcludedCase{"keys.json", false}, ExcludedCase{"desktop.ini.bak", false},
                      ExcludedCase{"chunks/0001/mic.wav", false}));

class SessionFiles : public test::MigrationTest {
 protected:
  std::filesystem::path folder() const { return sessions() / "s1"; }
};

// Two kinds of leftover count at any age: a ".seal.tmp" copy in any folder tried here, and a
// ".gap-patch." file at the top of the session folder. Other temporaries must have gone unwritten
// for an hour, since a younger one may still belong to a running writer.
TEST_F(SessionFiles, LeftoversAreTheSealingCopiesAndOldTemporaries) {
  const std::filesystem::path f = folder();
  for (const char* name : {"chunks/0001/mic.wav.seal.tmp", ".gap-patch.3", "notes.md.tmp", "old.md.tmp",
                           "~syncthing~x.tmp", "chunks/.gap-patch.1", "mic.wav"}) {
    write_text(f / name, "x");
  }
  // 59 minutes is 3540 seconds, short of the hour, so this file stays; old.md.tmp at 3600 seconds
  // is taken.
  age(f / "notes.md.tmp", 59 * 60);
  age(f / "old.md.tmp", 60 * 60);
  age(f / "~syncthing~x.tmp", 5 * 3600);
  EXPECT_TRUE(is_seal_leftover(f / "chunks/0001/mic.wav.seal.tmp", "chunks/0001/mic.wav.seal.tmp"));
  EXPECT_TRUE(is_seal_leftover(f / ".gap-patch.3", ".gap-patch.3"));
  // The same kind of name one folder down is not a leftover, so the relative path matters and not
  // just the file name.
  EXPECT_FALSE(is_seal_leftover(f / "chunks/.gap-patch.1", "chunks/.gap-patch.1"));
  EXPECT_FALSE(is_seal_leftover(f / "notes.md.tmp", "notes.md.tmp"));
  EXPECT_TRUE(is_seal_leftover(f / "old.md.tmp", "old.md.tmp"));
  // Five hours old and still kept: the syncthing temporaries are transient names, but age does not
  // make them leftovers.
  EXPECT_FALSE(is_seal_leftover(f / "~syncthing~x.tmp", "~syncthing~x.tmp"));
  EXPECT_FALSE(is_seal_leftover(f / "mic.wav", "mic.wav"));
  // This file was never written, so it has no last write to measure, and the answer must be false
  // rather than an error.
  EXPECT_FALSE(is_seal_leftover(f / "gone.tmp", "gone.tmp"));
  // A last write in the future is no age at all.
  write_text(f / "future.tmp", "x");
  age(f / "future.tmp", -7200);
  EXPECT_FALSE(is_seal_leftover(f / "future.tmp", "future.tmp"));
}

// needs_sealing combines the name rules with the first bytes. Empty and missing files need
// nothing, and excluded names are refused whatever they hold.
TEST_F(SessionFiles, TheFirstBytesSayWhatNeedsSealing) {
  const std::filesystem::path f = folder();
  struct Case {
    const char* name;
    std::string content;
    bool needs;
  };
  // "a" and "abc" are shorter than the four-byte marker and must still count as plain content.
  // "TSS1 is a word" is ordinary text, yet its first four bytes are enough for it to be left
  // alone.
  const Case cases[] = {{"empty.txt", "", false},          {"one.bin", "a", true},
                        {"three.bin", "abc", true},        {"sealed.bin", "TSS1....", false},
                        {"lines.jsonl", "TSR1 1\n", false}, {"plain-tss1.txt", "TSS1 is a word", false},
                        {"text.md", "# Notes", true},       {"key.json", "{}", false},
                        {"desktop.ini", "[x]", false}};
  for (const Case& c : cases) {
    write_text(f / c.name, c.content);
    EXPECT_EQ(needs_sealing(f / c.name, c.name), c.needs) << c.name;
  }
  EXPECT_FALSE(needs_sealing(f / "missing.md", "missing.md"));
}

TEST_F(SessionFiles, TheListingIsSortedAndNeverFollowsALink) {
  const std::filesystem::path f = folder();
  write_text(f / "manifest.json", "{}");
  write_text(f / "chunks/0002/mic.wav", "b");
  write_text(f / "chunks/0001/mic.wav", "a");
  // The target lies outside the session folder, so a listing that followed either link would add
  // link.txt or a path under linked-dir and break the exact comparison below.
  write_text(profile() / "outside" / "secret.txt", "outside");
  std::filesystem::create_symlink(profile() / "outside" / "secret.txt", f / "link.txt");
  std::filesystem::create_directory_symlink(profile() / "outside", f / "linked-dir");
  const std::vector<SessionFileEntry> entries = list_session_files(f);
  std::vector<std::string> relatives;
  for (const SessionFileEntry& entry : entries) relatives.push_back(entry.relative);
  EXPECT_EQ(relatives, (std::vector<std::string>{"chunks/0001/mic.wav", "chunks/0002/mic.wav", "manifest.json"}));
  EXPECT_EQ(entries[0].path, f / "chunks/0001/mic.wav");
  // A missing folder gives an empty list, not a failure.
  EXPECT_TRUE(list_session_files(sessions() / "missing").empty());
}

}  // namespace
}  // namespace tavik::migrations

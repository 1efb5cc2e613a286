// The id changes a tombstone list stands for, and the profile's id changes
// read from real tags.json and contacts.json files.

#include "tavik/sync/merge/id_changes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "merge_builders.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sync::test {
namespace {

// The expected value pairs rewrites, from old id to live id, with removals, from id to time.
struct IdChangeCase {
  const char* name;
  std::vector<vault::Tombstone> tombstones;
  std::set<std::string> live;
  IdChanges expected;
};

// Ids are followed to a live end or else count as removed. In the row with two tombstones for "a",
// the first leads to "b", which was deleted, so "a" is removed although "c" is live; its time is
// 8, from its last tombstone, not 5.
TEST(IdChanges, FromTombstones) {
  const std::vector<IdChangeCase> cases = {
      {"a merged into a live b", {tomb("a", 5, "b")}, {"b"}, {{{"a", "b"}}, {}}},
      {"a chain ends at its live end", {tomb("a", 5, "b"), tomb("b", 6, "c")}, {"c"}, {{{"a", "c"}, {"b", "c"}}, {}}},
      {"deleted outright", {tomb("a", 1700000000)}, {}, {{}, {{"a", 1700000000}}}},
      {"merged into an unknown id", {tomb("a", 9, "x")}, {"b"}, {{}, {{"a", 9}}}},
      {"a circle leads nowhere", {tomb("a", 3, "b"), tomb("b", 4, "a")}, {"c"}, {{}, {{"a", 3}, {"b", 4}}}},
      {"live again is no change", {tomb("a", 5, "b")}, {"a", "b"}, {}},
      {"the first tombstone of an id is followed, the last one's time kept",
       {tomb("a", 5, "b"), tomb("a", 8, "c"), tomb("b", 2)},
       {"c"},
       {{}, {{"a", 8}, {"b", 2}}}},
      {"a later tombstone of the id does not divert the chain",
       {tomb("a", 5, "c"), tomb("a", 8)},
       {"c"},
       {{{"a", "c"}}, {}}},
      {"no live ids: everything is removed", {tomb("a", 1, "b")}, {}, {{}, {{"a", 1}}}},
      {"no tombstones: no changes", {}, {"a"}, {}},
  };
  for (const IdChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IdChanges changes = id_changes_from_tombstones(c.tombstones, c.live);
    EXPECT_EQ(changes, c.expected);
    // An id is either rewritten or removed, never both, or a caller could not tell which to apply.
    for (const auto& [id, at] : changes.removed) EXPECT_FALSE(changes.rewrites.contains(id));
  }
}

TEST(IdChanges, ResolveFollowsChainsAndStopsInCircles) {
  // One chain, a to b to c, and one circle, x to y and back. A live id resolves to itself, and a
  // chain whose end is not live resolves to nothing.
  const std::vector<vault::Tombstone> list{tomb("a", 1, "b"), tomb("b", 1, "c"), tomb("x", 1, "y"), tomb("y", 1, "x")};
  EXPECT_EQ(resolve_tombstoned_id("a", {"c"}, list), "c");
  EXPECT_EQ(resolve_tombstoned_id("c", {"c"}, list), "c");
  EXPECT_EQ(resolve_tombstoned_id("x", {"c"}, list), std::nullopt);
  EXPECT_EQ(resolve_tombstoned_id("q", {"c"}, list), std::nullopt);
  EXPECT_EQ(resolve_tombstoned_id("a", {}, list), std::nullopt);
  EXPECT_EQ(resolve_tombstoned_id("a", {"a"}, {}), "a");
}

TEST(IdChanges, SelectedTombstonesFollowChainsThroughTheWholeList) {
  const std::vector<vault::Tombstone> all{tomb("a", 1, "b"), tomb("b", 2, "c"), tomb("d", 3)};
  // "b" is not selected, yet "a" still reaches "c" through it because the full list is passed as
  // well. "b" gets no rewrite of its own.
  const IdChanges changes = id_changes_from_selected_tombstones({&all[0], &all[2]}, {"c"}, all);
  EXPECT_EQ(changes, (IdChanges{{{"a", "c"}}, {{"d", 3}}}));
}

TEST(IdChanges, RemovedIdSetHoldsOnlyRemovedIds) {
  // "z" is rewritten to "w", so neither of them belongs in the set.
  EXPECT_EQ(removed_id_set(IdChanges{{{"z", "w"}}, {{"x", 1}, {"y", 2}}}), (std::set<std::string>{"x", "y"}));
}

// Binary mode writes the text unchanged, without newline translation.
void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(IdChanges, ProfileFilesAreReadAndBadOnesReadAsEmpty) {
  testing::TempDir profile;
  EXPECT_EQ(load_tag_id_changes(profile.path()), IdChanges{});
  EXPECT_EQ(load_profile_id_changes(profile.path()), ProfileIdChanges{});

  // The closing brace is missing, so the file exists but does not parse.
  write_text_file(profile / "tags.json", "{\"schema_version\":1,\"tags\":[]");
  // Loaded directly first, because load_tag_id_changes returns the same empty result for a missing
  // file and a broken one.
  const auto unreadable = commands::load_tags_file(profile / "tags.json");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().find("parse " + (profile / "tags.json").string()) != std::string::npos)
      << unreadable.error().text();
  EXPECT_EQ(load_tag_id_changes(profile.path()), IdChanges{});

  // t2 is a listed tag, so t1 becomes a rewrite to it, while t0 has no successor and is removed at
  // 6.
  write_text_file(
      profile / "tags.json",
      R"({"schema_version":1,"tags":[{"id":"t2","name":"Work","color_hex":"#336699",)"
      R"("created_at_unix_seconds":1,"use_count":0}],"deleted":[{"id":"t1","at":5,"into":"t2"},{"id":"t0","at":6}]})");
  // c1 points to c2, but the contact list is empty, so c1 counts as removed at 7.
  write_text_file(profile / "contacts.json",
                  R"({"schema_version":1,"contacts":[],"deleted":[{"id":"c1","at":7,"into":"c2"}]})");
  const ProfileIdChanges changes = load_profile_id_changes(profile.path());
  EXPECT_EQ(changes.tags, (IdChanges{{{"t1", "t2"}}, {{"t0", 6}}}));
  EXPECT_EQ(changes.contacts, (IdChanges{{}, {{"c1", 7}}}));

  std::filesystem::remove(profile / "contacts.json");
  std::filesystem::create_directory(profile / "contacts.json");  // a folder is no file
  EXPECT_EQ(load_profile_id_changes(profile.path()).contacts, IdChanges{});
}

}  // namespace
}  // namespace tavik::sync::test

/*
 * Exercises the tag store through its public functions and checks both the returned values and the
 * exact text of the tags file. A test seeds a profile, either through the store's own create call
 * or by writing raw JSON, then runs create, update, delete, list or search against the profile's
 * state and reads the file or the sessions back. Session metadata is the other half of the
 * picture: use counts and forced deletions depend on which sessions carry a tag id, so several
 * tests write sessions first. Color rules are checked apart, in a parameterized suite that needs
 * no profile.
 */
#include "tavik/library/tag_store.h"

#include <gtest/gtest.h>

#include "library_test_support.h"
#include "tavik/library/library_events.h"
#include "tavik/library/session_search.h"
#include "tavik/session_store/session_meta_file.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::library {
namespace {

using test::LibraryProfile;
using test::read_text;
using test::write_text;

// GoogleTest builds a new fixture object for each test, so each one starts with its own profile
// and no test sees tags left by another.
class TagStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path tags_path() const { return tags_file_path(profile.path()); }

  // Reports a failed creation as a non-fatal failure and returns an empty Tag, because ASSERT
  // macros cannot be used in a function that returns a value. A test that goes on after such a
  // failure works with an empty id.
  Tag create(std::string name, std::string color = "#abc") {
    auto tag = create_tag_in_store(profile.state(), {.name = std::move(name), .color_hex = std::move(color)});
    EXPECT_TRUE(tag.has_value()) << (tag ? "" : display_app_error(tag.error()));
    return tag.value_or(Tag{});
  }

  // Writes the session straight into the profile with its tag ids already set. The ids are not
  // checked here, so a test can also give a session an id that the store does not hold.
  void session_with_tags(std::string id, std::int64_t created, std::vector<std::string> tags) {
    auto session = test::plain_session(std::move(id), created);
    session.tag_ids = std::move(tags);
    profile.write(session);
  }

  LibraryProfile profile;
};

TEST_F(TagStoreTest, AMissingStoreListsNothingAndTheFirstTagCreatesIt) {
  // Runs before any creation: a missing tags file must read as an empty list, not as an error.
  ASSERT_EQ(*list_tags_command(profile.state()), "[]");
  const Tag tag = create("  Team ");
  EXPECT_EQ(tag.name, "Team");
  // The id has the canonical UUID text form, 32 hex digits and 4 hyphens. Index 14 follows 8
  // digits, a hyphen, 4 digits and another hyphen, which is where the version digit stands.
  EXPECT_EQ(tag.id.size(), 36u);
  EXPECT_EQ(tag.id[14], '4');
  EXPECT_EQ(tag.created_at_unix_seconds, tag.updated_at_unix_seconds);
  // The written form: compact, keys in byte order, use_count 0, no "deleted".
  EXPECT_EQ(read_text(tags_path()), R"({"schema_version":1,"tags":[{"color_hex":"#abc","created_at_unix_seconds":)" +
                                        std::to_string(tag.created_at_unix_seconds) + R"(,"id":")" + tag.id +
                                        R"(","name":"Team","prompt_md":null,"updated_at_unix_seconds":)" +
                                        std::to_string(*tag.updated_at_unix_seconds) +
                                        R"(,"use_count":0,"vocab_md":null}]})");
}

// One color and the outcome expected for it; leaving the error out means the color must be
// accepted.
struct ColorCase {
  std::string color;
  std::optional<std::string> error = std::nullopt;
};

class TagColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(TagColorTest, FollowsTheColourRule) {
  const auto checked = validate_tag_color(GetParam().color);
  if (!GetParam().error) {
    EXPECT_TRUE(checked.has_value()) << GetParam().color;
  } else {
    // Fatal on purpose: the next line reads the error, which exists only when validation failed.
    ASSERT_FALSE(checked.has_value()) << GetParam().color;
    EXPECT_EQ(checked.error(), foundation::AppError::config(*GetParam().error));
  }
}

// Three or six hex digits in either letter case pass. The leading # is tested first, so the empty
// string gets the same message as a plain word, while a wrong length and a non-hex digit share the
// other message.
INSTANTIATE_TEST_SUITE_P(Cases, TagColorTest,
                         ::testing::Values(ColorCase{"#abc"}, ColorCase{"#A1B2C3"}, ColorCase{"#FFF"},
                                           ColorCase{"#abcd", "invalid color hex: #abcd"},
                                           ColorCase{"#abg", "invalid color hex: #abg"},
                                           ColorCase{"red", "color must start with #"},
                                           ColorCase{"", "color must start with #"}));

TEST_F(TagStoreTest, NamesAreTrimmedAndUniqueUnderAsciiCaseFolding) {
  create("Work");
  const auto clash = create_tag_in_store(profile.state(), {.name = "work", .color_hex = "#fff"});
  // The message carries the name as requested, "work", not the stored "Work".
  EXPECT_EQ(clash.error(), foundation::AppError::config("a tag named work already exists"));
  // The two names differ only in a non-ASCII letter, so both creations must succeed; the helper
  // fails the test if the second is refused.
  create("Émile");
  create("émile");  // only ASCII letters fold
  EXPECT_EQ(create_tag_in_store(profile.state(), {.name = " \t ", .color_hex = "#fff"}).error(),
            foundation::AppError::config("tag name is empty"));
  // The colour is checked before the name.
  EXPECT_EQ(create_tag_in_store(profile.state(), {.name = "", .color_hex = "red"}).error(),
            foundation::AppError::config("color must start with #"));
}

TEST_F(TagStoreTest, UpdatesChangeOnlyWhatIsGiven) {
  const Tag tag = create("Work");
  auto prompt = update_tag_in_store(profile.state(), {.id = tag.id, .prompt_md = "  Be brief  "});
  ASSERT_TRUE(prompt.has_value());
  // The prompt keeps its outer spaces, unlike a tag name, which is trimmed.
  EXPECT_EQ(prompt->prompt_md, "  Be brief  ");

  // Only an id: nothing changes but the update time.
  auto same = update_tag_in_store(profile.state(), {.id = tag.id});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->name, "Work");
  EXPECT_EQ(same->prompt_md, "  Be brief  ");
  // Times are in whole seconds, so an update within the second of the creation leaves the value
  // equal; a strict comparison would fail on a fast run.
  EXPECT_GE(*same->updated_at_unix_seconds, *tag.updated_at_unix_seconds);

  // An empty prompt clears it; a 3000-character vocabulary keeps 2048.
  auto cleared = update_tag_in_store(profile.state(),
                                     {.id = tag.id, .prompt_md = "", .vocab_md = "  " + std::string(3000, 'v') + "  "});
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->prompt_md, std::nullopt);
  // The input is 3004 characters, 2 spaces on each side of 3000 letters. A result of 2048 letters
  // shows that trimming comes before cutting; cutting first would leave only 2046 letters.
  EXPECT_EQ(cleared->vocab_md, std::string(2048, 'v'));

  // Its own name in other letters is no conflict; another tag's is.
  EXPECT_EQ(update_tag_in_store(profile.state(), {.id = tag.id, .name = "WORK"})->name, "WORK");
  const Tag other = create("Home");
  EXPECT_EQ(update_tag_in_store(profile.state(), {.id = other.id, .name = "work"}).error(),
            foundation::AppError::config("a tag named work already exists"));
  // A name conflict is reported before an unknown id.
  EXPECT_EQ(update_tag_in_store(profile.state(), {.id = "nope", .name = "work"}).error(),
            foundation::AppError::config("a tag named work already exists"));
  EXPECT_EQ(update_tag_in_store(profile.state(), {.id = "nope"}).error(),
            foundation::AppError::config("no tag with id nope"));
}

TEST_F(TagStoreTest, UnknownMembersSurviveEveryWriteAndFollowTheKnownOnesInReplies) {
  write_text(tags_path(),
             R"({"tags":[{"id":"t1","name":"Kept","color_hex":"#000","created_at_unix_seconds":1,"use_count":5,
                 "zeta":true,"alpha":[1]}],"future":{"x":1},"schema_version":3})");
  // Adding an unrelated tag makes the store write the whole file again, which is what puts the
  // seeded members at risk.
  create("Next");
  const std::string file = read_text(tags_path());
  EXPECT_NE(file.find(R"("future":{"x":1})"), std::string::npos) << file;
  // In the file, unknown members are sorted in among the known ones, so alpha comes before
  // color_hex and zeta after vocab_md.
  EXPECT_NE(file.find(R"({"alpha":[1],"color_hex":"#000")"), std::string::npos) << file;
  // The seeded version 3 is kept, not lowered to the 1 that a new store gets.
  EXPECT_NE(file.find(R"("schema_version":3)"), std::string::npos) << file;
  // The seeded use_count of 5 is written as 0: the file does not keep counts.
  EXPECT_NE(file.find(R"("use_count":0,"vocab_md":null,"zeta":true})"), std::string::npos) << file;
  const auto listed = search_tags_command(profile.state(), "kep");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, R"([{"id":"t1","name":"Kept","color_hex":"#000","prompt_md":null,"vocab_md":null,)"
                     R"("created_at_unix_seconds":1,"use_count":0,"alpha":[1],"zeta":true}])");
}

TEST_F(TagStoreTest, TagsAreListedByLiveUseThenByName) {
  const Tag beta = create("beta");
  const Tag alpha = create("Alpha");
  const Tag used = create("zulu");
  session_with_tags("tavik-1", 1, {used.id});
  // The second id has no entry in the store. It must neither add a row to the list nor disturb the
  // count of the known tag.
  session_with_tags("tavik-2", 2, {used.id, "unknown-tag"});
  const auto tags = list_tags_by_use(profile.state());
  ASSERT_TRUE(tags.has_value());
  ASSERT_EQ(tags->size(), 3u);
  EXPECT_EQ((*tags)[0].id, used.id);
  // zulu was created last and sorts last by name, yet leads with 2 uses; Alpha and beta tie at 0
  // and fall back to name order.
  EXPECT_EQ((*tags)[0].use_count, 2u);
  EXPECT_EQ((*tags)[1].id, alpha.id);
  EXPECT_EQ((*tags)[2].id, beta.id);

  // With the vault locked nothing is counted, and the list still comes.
  profile.lock();
  const auto locked = list_tags_by_use(profile.state());
  profile.unlock();
  ASSERT_TRUE(locked.has_value());
  // With zulu's count gone the three tags tie at 0, so name order alone decides and zulu drops
  // from first to last.
  EXPECT_EQ((*locked)[0].id, alpha.id);
  EXPECT_EQ((*locked)[2].use_count, 0u);
}

TEST_F(TagStoreTest, ADeletionRefusedWithoutForceChangesNothing) {
  const Tag tag = create("Work");
  session_with_tags("tavik-1", 1, {tag.id});
  session_with_tags("tavik-2", 2, {tag.id});
  const std::string before = read_text(tags_path());
  const auto refused = delete_tag_command(profile.state(), tag.id, false);
  EXPECT_EQ(refused.error(), foundation::AppError::config(
                                 "2 session(s) reference this tag \xE2\x80\x94 pass force to detach and delete"));
  EXPECT_EQ(read_text(tags_path()), before);
}

TEST_F(TagStoreTest, AForcedDeletionDetachesEverySessionAndLeavesATombstone) {
  const Tag tag = create("Work");
  const Tag kept = create("Home");
  session_with_tags("tavik-1", 1, {tag.id, kept.id});
  session_with_tags("tavik-2", 2, {tag.id});
  session_with_tags("tavik-3", 3, {kept.id});
  const auto reply = delete_tag_command(profile.state(), tag.id, true);
  ASSERT_TRUE(reply.has_value()) << display_app_error(reply.error());
  // Counts the sessions that carried the deleted tag, tavik-1 and tavik-2; tavik-3 carries only
  // the other tag.
  EXPECT_EQ(reply->json, R"({"dangling_session_count":2})");

  const auto file = commands::load_tags_file(tags_path());
  ASSERT_EQ(file->tags.size(), 1u);
  ASSERT_EQ(file->deleted.size(), 1u);
  EXPECT_EQ(file->deleted[0].id, tag.id);
  EXPECT_EQ(sessions_with_tag(profile.path(), tag.id), 0u);
  // tavik-1 had both tags, so it shows that detaching removes one entry and leaves its neighbor
  // switched on.
  const auto meta = session_store::read_session_meta(profile.folder("tavik-1"));
  EXPECT_FALSE(meta.tag_ids.contains(tag.id));
  EXPECT_TRUE(meta.tag_ids.at(kept.id).on);
  // A tag nobody carried: a tombstone and a count of 0.
  EXPECT_EQ(delete_tag_command(profile.state(), "never-was", false)->dangling_session_count, 0u);
}

TEST_F(TagStoreTest, ATombstoneIsNeverOlderThanTheTagsLastChange) {
  write_text(tags_path(),
             R"({"tags":[{"id":"t1","name":"Later","color_hex":"#000","created_at_unix_seconds":1,"use_count":0,
                 "updated_at_unix_seconds":99999999999}],
                 "deleted":[{"id":"t0","at":5}]})");
  ASSERT_TRUE(delete_tag_in_store(profile.state(), "t1", false).has_value());
  const auto file = commands::load_tags_file(tags_path());
  ASSERT_EQ(file->deleted.size(), 2u);
  EXPECT_EQ(file->deleted[0].id, "t0");
  // The seeded update time lies far beyond the current clock, so the tombstone must take the tag's
  // own time instead of the time of deletion.
  EXPECT_EQ(file->deleted[1].at, 99999999999);
  // A second deletion with an earlier time keeps the first tombstone.
  ASSERT_TRUE(delete_tag_in_store(profile.state(), "t1", false).has_value());
  EXPECT_EQ(commands::load_tags_file(tags_path())->deleted[1].at, 99999999999);
}

// A detach that fails must leave tags.json as it was, so the deletion can
// be tried again; the sessions that did let go stay that way.
TEST_F(TagStoreTest, AFailedDetachLeavesTheStoreUnchanged) {
  const Tag tag = create("Work");
  session_with_tags("tavik-1", 1, {tag.id});
  session_with_tags("tavik-2", 2, {tag.id});
  const std::string before = read_text(tags_path());
  {
    // Installed only after the sessions are written, and confined to this block, so neither the
    // setup nor the later retry meets the fault.
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const std::filesystem::path& path) {
          // Matching by prefix also catches a file whose name merely begins with meta.json.
          // Creating one in the folder tavik-2 fails with ENOSPC; returning 0 lets other
          // operations through, so tavik-1 can still be detached.
          const bool meta_write = op == syncsafe::FileOp::Create && path.filename().string().starts_with("meta.json");
          return meta_write && path.parent_path().filename() == "tavik-2" ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    const auto failed = delete_tag_in_store(profile.state(), tag.id, true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), foundation::AppErrorKind::Io);
    // The error text has to name the session that could not be changed.
    EXPECT_NE(failed.error().text().find("tavik-2"), std::string::npos) << failed.error().text();
  }
  EXPECT_EQ(read_text(tags_path()), before);
  // tavik-1 has let go and tavik-2 has not, so one of the two sessions still counts.
  EXPECT_EQ(sessions_with_tag(profile.path(), tag.id), 1u);
  // Trying again finishes the job.
  ASSERT_TRUE(delete_tag_in_store(profile.state(), tag.id, true).has_value());
  EXPECT_EQ(sessions_with_tag(profile.path(), tag.id), 0u);
  EXPECT_TRUE(commands::load_tags_file(tags_path())->tags.empty());
}

TEST_F(TagStoreTest, ARenameReachesEverySessionThatCarriesTheTag) {
  const Tag tag = create("Budget");
  // The ids run from tavik-10 to tavik-14, and i = 0, 2 and 4 carry the tag, which gives the 3
  // hits expected below.
  for (int i = 0; i < 5; ++i)
    session_with_tags("tavik-" + std::to_string(10 + i), 10 + i,
                      i % 2 == 0 ? std::vector{tag.id} : std::vector<std::string>{});
  ASSERT_TRUE(update_tag_in_store(profile.state(), {.id = tag.id, .name = "Forecast"}).has_value());
  // The sessions were written before the rename, so a hit on the new name means the search sees
  // the tag's current name. The lower-case query also has to match "Forecast".
  const auto hits = search_sessions(profile.state(), {.query = "forecast"});
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 3u);
  for (const auto& hit : *hits) {
    EXPECT_EQ(hit.match_source, "tag");
    EXPECT_EQ(hit.snippet, "Forecast");
  }
  EXPECT_EQ((*list_tags_by_use(profile.state()))[0].name, "Forecast");
}

TEST_F(TagStoreTest, SavedStoresAreSortedAndReadBackAtOnce) {
  // Tags and tombstones are both filled in reverse id order, so the order read back can only come
  // from saving or loading.
  TagsFile file;
  file.tags.resize(2);
  file.tags[0].id = "b";
  file.tags[0].use_count = 7;
  file.tags[1].id = "a";
  file.deleted.push_back(vault::Tombstone{"z", 1, std::nullopt, {}});
  file.deleted.push_back(vault::Tombstone{"y", 2, std::string("a"), {}});
  // Loading first matters: if the cached absence outlived the save, the load below would miss the
  // new file.
  ASSERT_TRUE(load_tags(profile.path()).has_value());  // caches the missing file
  ASSERT_TRUE(save_tags(profile.path(), file).has_value());
  const auto loaded = load_tags(profile.path());
  ASSERT_EQ(loaded->tags.size(), 2u);
  EXPECT_EQ(loaded->tags[0].id, "a");
  // This is tag b, which went in with a use_count of 7; the count is not carried through a save
  // and load.
  EXPECT_EQ(loaded->tags[1].use_count, 0u);
  // The text has to start with the tombstones, ordered by id and not by time: y at 2 comes before
  // z at 1. The "into" member is written only for y, which has a value for it.
  EXPECT_TRUE(read_text(tags_path()).starts_with(R"({"deleted":[{"at":2,"id":"y","into":"a"},{"at":1,"id":"z"}],)"))
      << read_text(tags_path());
}

}  // namespace
}  // namespace tavik::library

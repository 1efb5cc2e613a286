/*
 * Checks the cache that keeps parsed JSON files by path and reads a file again when its
 * modification time changes. A counting reader shows whether a load reached the file or was
 * answered from memory, and set modification times make a rewrite visible or invisible at will.
 * Cached entries outlive a single load, so the fixture forgets its path after each test.
 */
#include "tavik/library/json_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "library_test_support.h"
#include "tavik/commands/tags_records.h"

namespace tavik::library {
namespace {

using commands::TagsFile;
using test::write_text;

// A reader that counts its runs, over the real tags-file reader.
struct CountingReader {
  // Shared, so that each reader made from this object, and each copy of it, adds to the same
  // count.
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  StoreReader<TagsFile> reader() const {
    return [runs = runs](const std::filesystem::path& path) {
      ++*runs;
      return commands::load_tags_file(path);
    };
  }
};

std::string tags_json(std::string_view name) {
  return std::string(R"({"tags":[{"id":"t1","name":")") + std::string(name) +
         R"(","color_hex":"#fff","created_at_unix_seconds":1,"use_count":0}]})";
}

// Gives the file a modification time of its own, as a later write would.
void touch_at(const std::filesystem::path& path, long seconds) {
  // The first entry is the access time, the second the modification time. Both are whole seconds,
  // so equal arguments give exactly equal stamps.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class JsonFileCacheTest : public ::testing::Test {
 protected:
  void TearDown() override { forget_cached_json(path); }
  tavik::testing::TempDir dir;
  // Built from dir, so it must be declared after it: members are initialised in order of
  // declaration.
  std::filesystem::path path = dir / "tags.json";
  CountingReader counting;
};

TEST_F(JsonFileCacheTest, AnAbsentFileIsCachedUntilTheFileAppears) {
  auto first = load_cached_json<TagsFile>(path, counting.reader());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->tags.empty());
  ASSERT_TRUE(load_cached_json<TagsFile>(path, counting.reader()).has_value());
  // The second load ran no reader, so the empty result for an absent file is cached like any
  // other.
  EXPECT_EQ(*counting.runs, 1);

  write_text(path, tags_json("Work"));
  auto created = load_cached_json<TagsFile>(path, counting.reader());
  ASSERT_TRUE(created.has_value());
  ASSERT_EQ(created->tags.size(), 1u);
  EXPECT_EQ(created->tags[0].name, "Work");
  EXPECT_EQ(*counting.runs, 2);
}

TEST_F(JsonFileCacheTest, ARewriteOutsideTheProcessIsReadAgainAndASameTickRewriteNeedsForget) {
  write_text(path, tags_json("One"));
  // Fixed stamps are needed because two quick writes could otherwise fall within one tick of the
  // file system clock.
  touch_at(path, 1000);
  ASSERT_EQ(load_cached_json<TagsFile>(path, counting.reader())->tags[0].name, "One");

  write_text(path, tags_json("Two"));
  touch_at(path, 2000);
  EXPECT_EQ(load_cached_json<TagsFile>(path, counting.reader())->tags[0].name, "Two");

  // Same time stamp as before: only forgetting makes the change visible.
  write_text(path, tags_json("Three"));
  touch_at(path, 2000);
  // The new text is two bytes longer, yet the old value comes back: the stamp decides, not the
  // size.
  EXPECT_EQ(load_cached_json<TagsFile>(path, counting.reader())->tags[0].name, "Two");
  forget_cached_json(dir.path() / "." / "tags.json");  // another spelling of the same path
  forget_cached_json(path);
  EXPECT_EQ(load_cached_json<TagsFile>(path, counting.reader())->tags[0].name, "Three");
}

TEST_F(JsonFileCacheTest, PathsEqualByComponentsShareOneEntry) {
  write_text(path, tags_json("One"));
  ASSERT_TRUE(load_cached_json<TagsFile>(path, counting.reader()).has_value());
  // The strings differ, but std::filesystem::path compares element by element and ignores the
  // doubled separator, so the second load finds the entry of the first.
  const std::filesystem::path doubled = dir.path().string() + "//tags.json";
  ASSERT_TRUE(load_cached_json<TagsFile>(doubled, counting.reader()).has_value());
  EXPECT_EQ(*counting.runs, 1);
}

TEST_F(JsonFileCacheTest, ABrokenFileFailsEveryLoadUntilRepaired) {
  write_text(path, tags_json("Good"));
  touch_at(path, 1000);
  ASSERT_TRUE(load_cached_json<TagsFile>(path, counting.reader()).has_value());
  write_text(path, "{\"tags\":[");
  touch_at(path, 2000);
  // Loading twice shows that the failure lasts, and that the good value cached earlier is not
  // served in place of the error.
  for (int i = 0; i < 2; ++i) {
    const auto failed = load_cached_json<TagsFile>(path, counting.reader());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), foundation::AppErrorKind::Config);
    EXPECT_TRUE(failed.error().text().starts_with("parse " + path.string() + ": ")) << failed.error().text();
  }
  write_text(path, tags_json("Fixed"));
  touch_at(path, 3000);
  EXPECT_EQ(load_cached_json<TagsFile>(path, counting.reader())->tags[0].name, "Fixed");
}

TEST_F(JsonFileCacheTest, EveryLoadIsTheCallersOwnCopy) {
  write_text(path, tags_json("Mine"));
  auto first = load_cached_json<TagsFile>(path, counting.reader());
  // Changes only the returned copy. If callers shared the cached value, the next load would see
  // "Changed".
  first->tags[0].name = "Changed";
  EXPECT_EQ(load_cached_json<TagsFile>(path, counting.reader())->tags[0].name, "Mine");
}

TEST_F(JsonFileCacheTest, AValueOfAnotherTypeIsNeverHandedOut) {
  write_text(path, tags_json("Typed"));
  ASSERT_TRUE(load_cached_json<TagsFile>(path, counting.reader()).has_value());
  // Reads the same path as plain text. The entry there holds a TagsFile, so the cache has to run
  // this reader instead of returning what it has.
  const StoreReader<std::string> raw =
      [](const std::filesystem::path& p) -> std::expected<std::string, foundation::AppError> {
    return test::read_text(p);
  };
  const auto text = load_cached_json<std::string>(path, raw);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, tags_json("Typed"));
  // The switch back must work too: the path was last loaded as a string.
  EXPECT_EQ(load_cached_json<TagsFile>(path, counting.reader())->tags[0].name, "Typed");
  forget_cached_json(dir / "never-loaded.json");  // nothing to forget: no effect
}

}  // namespace
}  // namespace tavik::library

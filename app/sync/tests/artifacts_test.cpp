#include "tavik/sync/exchange/artifacts.h"

#include <gtest/gtest.h>

#include "inbox_fixture.h"
#include "tavik/sync/inbox/inbox_records.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

class ArtifactsTest : public InboxFixture {
 protected:
  ArtifactsTest() { clear_artifact_cache(); }
  ~ArtifactsTest() override { clear_artifact_cache(); }

  fs::path file(std::string_view name, std::string_view text) {
    const fs::path path = sessions() / "tavik-5" / name;
    put(path, text);
    return path;
  }
  // Moves the file's last write back, so that a digest made now is settled.
  static void age(const fs::path& path, int seconds = 10) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
  }
};

TEST_F(ArtifactsTest, WhatMayBeOffered) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    bool offerable;
  };
  const Case cases[] = {
      {"summary v2", "summary.json", R"({"v":2,"title":"x"})", true},
      {"summary v1", "summary.json", R"({"v":1})", false},
      {"summary v2.0", "summary.json", R"({"v":2.0})", false},
      {"summary not json", "summary.json", "{", false},
      {"notes at the limit", "notes.md", std::string(262'144, 'a'), true},
      {"notes one past the limit", "notes.md", std::string(262'145, 'a'), false},
      {"notes not utf-8", "notes.md", "caf\xc3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = artifact_info(file(c.file, c.text));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->offerable, c.offerable);
    EXPECT_EQ(info->size, c.text.size());
    EXPECT_EQ(info->digest, digest_of(c.text));
  }
  EXPECT_FALSE(artifact_info(sessions() / "tavik-5" / "missing.md"));
}

TEST_F(ArtifactsTest, OnlySettledDigestsAreAnsweredFromTheCache) {
  const fs::path path = file("notes.md", "first");
  const auto written = fs::last_write_time(path);
  EXPECT_EQ(artifact_info(path)->digest, digest_of("first"));
  // Same time and length, other bytes: an unsettled entry is digested again.
  put(path, "other");
  fs::last_write_time(path, written);
  EXPECT_EQ(artifact_info(path)->digest, digest_of("other"));

  age(path);
  EXPECT_EQ(artifact_info(path)->digest, digest_of("other"));
  const auto settled = fs::last_write_time(path);
  put(path, "third");
  fs::last_write_time(path, settled);
  EXPECT_EQ(artifact_info(path)->digest, digest_of("other"));  // answered from metadata alone
  put(path, "longer one");
  fs::last_write_time(path, settled);
  EXPECT_EQ(artifact_info(path)->digest, digest_of("longer one"));
}

TEST_F(ArtifactsTest, AFullCacheIsEmptiedBeforeTheNextEntry) {
  const fs::path folder = sessions() / "many";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < ARTIFACT_CACHE_LIMIT; ++i) {
    const fs::path path = folder / std::to_string(i);
    put(path, "x");
    ASSERT_TRUE(artifact_info(path));
  }
  EXPECT_EQ(artifact_cache_size(), ARTIFACT_CACHE_LIMIT);
  ASSERT_TRUE(artifact_info(file("notes.md", "n")));
  EXPECT_EQ(artifact_cache_size(), 1U);
}

TEST_F(ArtifactsTest, ArtifactsAreServedOnlyForThisPhonesImportedSessions) {
  library_session("tavik-5", PHONE);
  const std::string summary_v1 = R"({"v":1})";
  const fs::path summary = file("summary.json", summary_v1);
  age(summary);
  ASSERT_TRUE(write_imported_marker(root(), PHONE, "tavik-5", {{"audio", "a"}}));
  library_session("tavik-6", OTHER_PHONE);
  put(sessions() / "tavik-6" / "notes.md", "their notes");
  ASSERT_TRUE(write_imported_marker(root(), OTHER_PHONE, "tavik-6", {{"audio", "b"}}));

  // Not offerable, still served by its digest.
  EXPECT_EQ(read_artifact(root(), sessions(), PHONE, std::nullopt, digest_of(summary_v1)), summary_v1);
  EXPECT_EQ(read_artifact(root(), sessions(), PHONE, std::nullopt, digest_of("their notes")), std::nullopt);
  EXPECT_EQ(read_artifact(root(), sessions(), OTHER_PHONE, std::nullopt, digest_of("their notes")), "their notes");
  EXPECT_EQ(read_artifact(root(), sessions(), PHONE, std::nullopt, digest_of("nothing")), std::nullopt);

  // A file changed under a settled entry of the same length is not served
  // by its old digest, and its entry is dropped.
  const auto settled = fs::last_write_time(summary);
  put(summary, R"({"v":3})");
  fs::last_write_time(summary, settled);
  EXPECT_EQ(read_artifact(root(), sessions(), PHONE, std::nullopt, digest_of(summary_v1)), std::nullopt);
  EXPECT_EQ(read_artifact(root(), sessions(), PHONE, std::nullopt, digest_of(R"({"v":3})")), R"({"v":3})");
}

}  // namespace
}  // namespace tavik::sync::test

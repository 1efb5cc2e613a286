/*
 * Checks that marking a session after a sleep changes the reason of its open segment and leaves
 * the manifest file untouched when there is nothing to change. Each case writes a manifest into a
 * temporary session folder, runs the marking once, then compares both the parsed segments and the
 * raw file with what is expected.
 */
#include "tavik/recorder_services/sleep_segment.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/session_store/manifest_access.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recorder_services {
namespace {

// A segment without a stop time is an open one.
recording::RecordingSegment segment(std::int64_t start, std::optional<std::int64_t> stop,
                                    std::optional<std::string> reason = std::nullopt) {
  recording::RecordingSegment s;
  s.started_at_unix_seconds = start;
  s.stopped_at_unix_seconds = stop;
  s.first_chunk_index = 1;
  s.reason = std::move(reason);
  return s;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PostSleepSegment, MarksOnlyTheOpenSegmentAndWritesOnlyWhenThatChangesIt) {
  struct Case {
    const char* name;
    std::vector<recording::RecordingSegment> segments;
    std::vector<std::optional<std::string>> reasons;
    bool written;
  };
  const std::optional<std::string> SLEEP = "system_sleep";
  for (const Case& c : {
           // An existing reason on the open segment is replaced, while the closed one keeps its
           // own.
           Case{"open last segment", {segment(1, 5, "user"), segment(9, std::nullopt, "user")}, {"user", SLEEP}, true},
           Case{"already marked",
                {segment(1, 5), segment(9, std::nullopt, "system_sleep")},
                {std::nullopt, SLEEP},
                false},
           Case{"no open segment", {segment(1, 5), segment(9, 12)}, {std::nullopt, std::nullopt}, false},
       }) {
    SCOPED_TRACE(c.name);
    tavik::testing::TempDir dir;
    recording::SessionManifest manifest;
    manifest.session_id = "s1";
    manifest.recording_segments = c.segments;
    ASSERT_TRUE(session_store::create_session_dir(dir / "s1", manifest));
    const std::filesystem::path file = dir / "s1" / "manifest.json";
    // An unchanged manifest is not rewritten: same bytes, same time.
    const std::string before = file_text(file);
    // Equal bytes alone would not reveal a rewrite with the same content; the modification time
    // does.
    const auto written_before = std::filesystem::last_write_time(file);
    // Having nothing to mark still counts as success.
    ASSERT_TRUE(mark_post_sleep_segment(dir / "s1"));
    const auto after = session_store::read_manifest(dir / "s1");
    ASSERT_TRUE(after);
    std::vector<std::optional<std::string>> reasons;
    for (const auto& s : after->manifest.recording_segments) reasons.push_back(s.reason);
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(file_text(file) != before, c.written);
    if (!c.written) {
      EXPECT_EQ(std::filesystem::last_write_time(file), written_before);
    }
  }
}

TEST(PostSleepSegment, AFolderWithoutAManifestIsAnError) {
  tavik::testing::TempDir dir;
  // A manifest that cannot be read is a failure, unlike one with no open segment.
  EXPECT_FALSE(mark_post_sleep_segment(dir / "missing"));
}

}  // namespace
}  // namespace tavik::recorder_services

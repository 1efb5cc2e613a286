// The wall-clock times of older sessions moved onto the audio timeline:
// sample windows, chapter starts and the summary's chapters, with the chunk
// records completed from the WAVs.

#include <gtest/gtest.h>

#include "migration_fixture.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/summarize/chapters.h"
#include "tavik/summarize/session_summary.h"
#include "tavik/summarize/summary_reading.h"
#include "timeline_map.h"
#include "timeline_migration.h"

namespace tavik::migrations {
namespace {

namespace fs = std::filesystem;
using recording::ChunkPlacement;
using test::read_text;
using test::write_text;

constexpr std::int64_t START = 1'700'000'000;

// Two chunks of 60 s of audio, the second started 100 s after the first.
const std::vector<WallOffset> WALL = {{1, 0}, {2, 100'000}};
// Index, start and length in milliseconds. Chunk 2 starts at 60'000 here but at 100'000 on the
// wall clock, because the 40 s pause between the chunks holds no audio.
const std::vector<ChunkPlacement> AUDIO = {{1, 0, 60'000}, {2, 60'000, 60'000}};

// A time belongs to the last chunk that started at or before it; its distance from that start, at
// most the chunk's length, is added to the chunk's audio start. So 110'000 is 10'000 into chunk 2
// and gives 70'000, while 70'000 falls in the pause and stops at the end of chunk 1, 60'000.
// Exactly 100'000 already counts as chunk 2.
TEST(WallToAudio, WorkedCases) {
  struct Case {
    std::uint64_t wall;
    std::uint64_t audio;
  };
  for (const Case& c : std::vector<Case>{{110'000, 70'000}, {70'000, 60'000}, {30'000, 30'000}, {100'000, 60'000}}) {
    EXPECT_EQ(wall_to_audio(c.wall, WALL, AUDIO), c.audio) << c.wall;
  }
  // A chunk of length 0 does not clamp.
  const std::vector<ChunkPlacement> unmeasured = {{1, 0, 0}, {2, 0, 0}};
  // Clamping to the unknown length 0 would throw the time back to 0.
  EXPECT_EQ(wall_to_audio(70'000, WALL, unmeasured), 70'000u);
  // Before the first chunk's wall offset, and a chunk missing from the audio
  // timeline: the time stays.
  EXPECT_EQ(wall_to_audio(5'000, std::vector<WallOffset>{{1, 10'000}}, AUDIO), 5'000u);
  // Chunk 9 has a wall offset but no placement, so there is no audio start to add.
  EXPECT_EQ(wall_to_audio(5'000, std::vector<WallOffset>{{9, 0}}, AUDIO), 5'000u);
}

// Creation is the base while the first chunk starts 0 to 300 s after it. At 301 s, or when the
// chunk starts earlier than creation, the chunk's own start becomes the base.
TEST(SessionBase, CreationUnlessTheFirstChunkIsBeforeOrFarAfter) {
  struct Case {
    std::int64_t first_start_after_creation;
    std::int64_t base_after_creation;
    std::uint64_t first_wall_ms;
  };
  for (const Case& c : std::vector<Case>{{10, 0, 10'000}, {300, 0, 300'000}, {301, 301, 0}, {-5, -5, 0}}) {
    recording::SessionManifest m;
    m.created_at_unix_seconds = START;
    m.chunks.resize(1);
    m.chunks[0].index = 1;
    m.chunks[0].started_at_unix_seconds = START + c.first_start_after_creation;
    EXPECT_EQ(session_base(m), START + c.base_after_creation) << c.first_start_after_creation;
    // Offsets are measured from session_base: a start 10 s after creation gives 10'000 ms, while a
    // chunk that is itself the base gives 0. The offset is unsigned, so the base must never lie
    // after the first chunk.
    EXPECT_EQ(wall_offsets(m).at(0).offset_ms, c.first_wall_ms);
  }
}

TEST(Hms, FormsAndShapes) {
  EXPECT_EQ(format_hms(70'000), "00:01:10");
  // 100 h and 61 s: the hours may grow past two digits and do not wrap at a day.
  EXPECT_EQ(format_hms(100ULL * 3'600'000 + 61'000), "100:01:01");
  // Three numeric parts are enough; leading zeros are optional and a plus sign is accepted.
  for (std::string_view good : {"00:01:50", "1:2:3", "+1:02:03"}) EXPECT_TRUE(is_hms(good)) << good;
  for (std::string_view bad : {"1:2", "1:2:3:4", "a:b:c", "1::3", "", "01:02:x"}) EXPECT_FALSE(is_hms(bad)) << bad;
}

// Sessions here start on wall-clock times, with the flag sample_spans_on_audio_timeline off. The
// helpers write and read back the three places that hold such times: manifest windows,
// chapters.json and summary.json.
class Timeline : public test::MigrationTest {
 protected:
  // Session files are written as the app writes them: with the content key.
  void SetUp() override { create_vault(); }
  // A finished session with the worked case's two chunks.
  fs::path session(const std::string& id, bool samples_known = true) {
    library::testing::FixtureSession s;
    s.session_id = id;
    s.created_at_unix_seconds = START;
    s.finalized_at_unix_seconds = START + 600;
    s.chunk_seconds = {1.0, 1.0};
    s.speech = {"Hello.", "Hi."};
    library::testing::write_fixture_session(sessions(), s);
    const fs::path folder = sessions() / id;
    for (const char* chunk : {"chunks/0001", "chunks/0002"}) {
      // Each WAV holds 1 s, while the records set below claim 60 s. The WAV length therefore shows
      // up only in sessions whose sample counts are unknown.
      write_text(folder / chunk / "mic.wav", fixtures::canonical_wav(16'000));
    }
    // EXPECT_TRUE, because ASSERT_TRUE cannot be used in a function that returns a value.
    EXPECT_TRUE(session_store::update_manifest_at(folder, [&](recording::SessionManifest& m) {
      m.sample_rate = 16000;
      for (std::size_t i = 0; i < m.chunks.size(); ++i) {
        auto& chunk = m.chunks[i];
        // Chunk 1 runs from 0 to 60 s and chunk 2 from 100 to 160 s, which matches WALL.
        chunk.started_at_unix_seconds = START + static_cast<std::int64_t>(i) * 100;
        chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + 60;
        chunk.duration_seconds = 60;
        chunk.mic_samples.reset();
        chunk.system_samples.reset();
        // 960'000 samples at 16 kHz are 60 s. Without this value no sample count is left in the
        // record and the migration has to measure the WAV.
        chunk.audio_samples = samples_known ? std::optional<std::uint64_t>(960'000) : std::nullopt;
      }
      // One window in chunk 2, one that starts in the pause, and one whose end lies before its
      // start.
      m.cluster_sample_spans = {{0, {{110'000, 115'000}, {70'000, 75'000}, {9'000, 8'000}}}};
      m.sample_spans_on_audio_timeline = false;
    }));
    return folder;
  }
  static void write_chapters(const fs::path& folder, std::uint32_t version, std::vector<std::string> starts) {
    summarize::SessionChapters chapters;
    chapters.schema_version = version;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // Titles are numbered from 1, and the summaries below use the same titles so that their
      // chapters can be matched.
      chapters.chapters.push_back({fmt::format("Part {}", i + 1), starts[i], std::nullopt});
    }
    write_text(folder / "chapters.json", *summarize::serialize_session_chapters(chapters));
  }
  static void write_summary(const fs::path& folder, std::vector<std::string> titles) {
    summarize::SessionSummary summary;
    summary.tldr = "Short.";
    // The start of 1 ms is a marker: no worked result equals it, so a 1 read back means the
    // summary was not touched.
    for (const auto& title : titles) summary.chapters.push_back({title, 1, std::nullopt});
    write_text(folder / "summary.json", summarize::write_session_summary(summary));
  }
  static std::vector<std::string> chapter_starts(const fs::path& folder) {
    auto chapters = summarize::parse_session_chapters(*sealfile::read_session_file_text(folder / "chapters.json"));
    std::vector<std::string> out;
    for (const auto& c : chapters->chapters) out.push_back(c.start_hms);
    return out;
  }
  static std::vector<std::optional<std::uint64_t>> summary_starts(const fs::path& folder) {
    auto summary = summarize::read_session_summary(*sealfile::read_session_file_text(folder / "summary.json"));
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& c : summary->chapters) out.push_back(c.start_ms);
    return out;
  }
  static recording::SessionManifest manifest(const fs::path& folder) {
    return *session_store::read_manifest_or_none(folder);
  }
};

// Two sessions move: one whose summary matches its chapters, and one with three summary chapters
// against two in chapters.json.
TEST_F(Timeline, TheWorkedSessionMovesOnceAndOnlyOnce) {
  const fs::path folder = session("worked");
  // The first start is 110 s and becomes 70 s. "1:2" is no valid time and must come through
  // unchanged; its summary chapter then gets start 0.
  write_chapters(folder, 1, {"00:01:50", "00:00:30", "1:2"});
  write_summary(folder, {"Part 1", "Part 2", "Part 3"});
  const fs::path other_summary = session("three-against-two");
  write_chapters(other_summary, 1, {"00:01:50", "00:00:30"});
  write_summary(other_summary, {"Part 1", "Part 2", "Part 3"});

  auto moved = migrate_sample_true_timeline(sessions());
  ASSERT_TRUE(moved) << foundation::display_app_error(moved.error());
  // The session with the mismatched summary still counts as moved.
  EXPECT_EQ(*moved, 2u);
  const auto m = manifest(folder);
  EXPECT_TRUE(m.sample_spans_on_audio_timeline);
  using Window = std::pair<std::uint32_t, std::uint32_t>;
  // Only the start is mapped and the length is kept: 70'000 to 75'000 starts at 60'000 and ends at
  // 65'000, though both ends lie in the pause. The reversed window has length 0 and becomes 9'000
  // to 9'000.
  EXPECT_EQ(m.cluster_sample_spans.at(0).windows,
            (std::vector<Window>{{70'000, 75'000}, {60'000, 65'000}, {9'000, 9'000}}));
  EXPECT_EQ(chapter_starts(folder), (std::vector<std::string>{"00:01:10", "00:00:30", "1:2"}));
  EXPECT_EQ(summary_starts(folder), (std::vector<std::optional<std::uint64_t>>{70'000, 30'000, 0}));
  // A summary whose chapters do not match chapters.json is left alone.
  EXPECT_EQ(summary_starts(other_summary), (std::vector<std::optional<std::uint64_t>>{1, 1, 1}));

  const std::string manifest_text = read_text(folder / "manifest.json");
  const std::string chapters_text = read_text(folder / "chapters.json");
  // Moving is not repeatable by itself: a start already moved to 70'000 would be mapped again to
  // 60'000. The flag in the manifest has to stop that.
  auto again = migrate_sample_true_timeline(sessions());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(read_text(folder / "manifest.json"), manifest_text);
  EXPECT_EQ(read_text(folder / "chapters.json"), chapters_text);
}

TEST_F(Timeline, ChunkRecordsAreCompletedFromTheirWavs) {
  // The chunk WAVs hold 1 s at 16 kHz each. (A chunk without an
  // end is still being recorded: its session waits.)
  struct Case {
    std::uint64_t duration;
    std::uint64_t after;
  };
  // The WAV measures 1 s. A recorded 2 s is within one second of it and is kept, while 3 s is too
  // far off and is replaced by 1.
  for (const Case& c : std::vector<Case>{{2, 2}, {3, 1}, {1, 1}}) {
    const fs::path folder = session(fmt::format("fix-{}", c.duration), false);
    ASSERT_TRUE(session_store::update_manifest_at(folder, [&](recording::SessionManifest& m) {
      m.chunks[0].duration_seconds = c.duration;
    }));
  }
  auto moved = migrate_sample_true_timeline(sessions());
  ASSERT_TRUE(moved) << foundation::display_app_error(moved.error()) << ::testing::PrintToString(logged());
  for (const Case& c : std::vector<Case>{{2, 2}, {3, 1}, {1, 1}}) {
    const auto m = manifest(sessions() / fmt::format("fix-{}", c.duration));
    // The sample count comes from the WAV even where the recorded duration is kept.
    EXPECT_EQ(m.chunks[0].audio_samples, 16'000u);
    EXPECT_EQ(m.chunks[0].duration_seconds, c.after) << c.duration;
  }
}

TEST_F(Timeline, BusyAndWavlessSessionsWaitAndTheOthersMove) {
  session("done-1");
  session("done-2");
  const fs::path busy = session("busy");
  ASSERT_TRUE(session_store::update_manifest_at(busy, [](recording::SessionManifest& m) {
    // Without a finalize time the session counts as unfinished.
    m.finalized_at_unix_seconds.reset();
  }));
  // With neither sample counts nor WAVs, the length of its chunks cannot be found.
  const fs::path wavless = session("wavless", false);
  fs::remove_all(wavless / "chunks");
  auto first = migrate_sample_true_timeline(sessions());
  // Waiting sessions make the call fail, yet the finished ones have been moved already; the
  // message reports both counts.
  ASSERT_FALSE(first);
  EXPECT_EQ(foundation::display_app_error(first.error()),
            "config: 2 session(s) wait for their audio or their finalize (2 moved)");
  EXPECT_TRUE(logged_line(fmt::format("timeline: {} waits: a chunk WAV is not on disk", wavless.string())));
  auto second = migrate_sample_true_timeline(sessions());
  ASSERT_FALSE(second);
  EXPECT_EQ(foundation::display_app_error(second.error()),
            "config: 2 session(s) wait for their audio or their finalize (0 moved)");
}

TEST_F(Timeline, UnreadableAndOldManifestsAreNothingToDoAndAnUnlistableFolderFails) {
  const fs::path broken = sessions() / "broken";
  write_text(broken / "manifest.json", "{not json");
  const fs::path old = session("schema-one");
  // An old schema is passed over like the unreadable manifest: neither moved, nor waiting, nor an
  // error.
  ASSERT_TRUE(session_store::update_manifest_at(old, [](recording::SessionManifest& m) { m.schema_version = 1; }));
  auto moved = migrate_sample_true_timeline(sessions());
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 0u);
  fs::remove_all(sessions());
  // Only a folder that cannot be listed fails the whole call.
  write_text(sessions(), "a file");
  EXPECT_FALSE(migrate_sample_true_timeline(sessions()));
}

}  // namespace
}  // namespace tavik::migrations

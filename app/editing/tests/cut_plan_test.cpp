// Where a cut falls, and the cuts refused before anything changes: audio
// named outside the session, chunk folders shared across the cut, links
// out of the session, a session folder outside the sessions folder.

#include "cut_plan.h"

#include "edit_test_support.h"

namespace tavik::editing::test {
namespace {

recording::ChunkManifest chunk(std::uint32_t index, std::uint64_t seconds, std::string folder = "") {
  recording::ChunkManifest entry;
  entry.index = index;
  entry.started_at_unix_seconds = 1000 + 10 * index;
  entry.duration_seconds = seconds;
  if (folder.empty()) folder = "chunks/000" + std::to_string(index);
  entry.mic_wav_relative = folder + "/mic.wav";
  entry.system_wav_relative = folder + "/system.wav";
  return entry;
}

recording::SessionManifest three_chunks() {
  recording::SessionManifest manifest;
  manifest.sample_rate = 16000;
  manifest.chunks = {chunk(1, 10), chunk(2, 10), chunk(3, 10)};
  return manifest;
}

std::vector<std::uint32_t> indexes(const std::vector<recording::ChunkManifest>& chunks) {
  std::vector<std::uint32_t> out;
  for (const auto& entry : chunks) out.push_back(entry.index);
  return out;
}

struct PlanCase {
  std::uint64_t cut_ms;
  std::vector<std::uint32_t> keep;
  std::vector<std::uint32_t> after;
  std::uint64_t offset_ms;
  std::uint64_t kept_end_ms;
};

TEST(ValidateCutPoint, OnlyChunksThatStartAfterTheCutGoToThePartAfterIt) {
  const PlanCase cases[] = {
      {0, {1}, {2, 3}, 0, 10000},  // at 0: the first chunk stays whole
      {1, {1}, {2, 3}, 1, 1},
      {15000, {1, 2}, {3}, 5000, 15000},
      {10000, {1, 2}, {3}, 0, 20000},     // on the second chunk's start: that chunk stays whole
      {20000, {1, 2, 3}, {}, 0, 30000},   // on the last chunk's start
      {29999, {1, 2, 3}, {}, 9999, 29999},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.cut_ms);
    auto plan = validate_cut_point(three_chunks(), c.cut_ms);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(indexes(plan->keep), c.keep);
    EXPECT_EQ(indexes(plan->after), c.after);
    EXPECT_EQ(plan->offset_ms, c.offset_ms);
    EXPECT_EQ(plan->cuts_audio(), c.offset_ms > 0);
    EXPECT_EQ(plan->kept_end_ms, c.kept_end_ms);
  }
}

TEST(ValidateCutPoint, RefusesACutThatWouldLeaveNothingOrCutNothing) {
  const auto before_first = foundation::AppError::config("Cut point is before the first chunk — nothing would be left");
  const auto nothing_after = foundation::AppError::config("Nothing recorded after that point");
  EXPECT_EQ(validate_cut_point(recording::SessionManifest{}, 0).error(), before_first);
  EXPECT_EQ(validate_cut_point(recording::SessionManifest{}, 5000).error(), before_first);
  EXPECT_EQ(validate_cut_point(three_chunks(), 30000).error(), nothing_after);
  EXPECT_EQ(validate_cut_point(three_chunks(), std::numeric_limits<std::uint64_t>::max()).error(), nothing_after);
  // A last chunk with no length of its own cannot be cut inside.
  recording::SessionManifest unknown = three_chunks();
  unknown.chunks.back().duration_seconds.reset();
  EXPECT_EQ(validate_cut_point(unknown, 20500).error(), nothing_after);
}

TEST(ValidateCutPoint, SampleCountsGiveTheLengthAtTheStoredRate) {
  recording::SessionManifest manifest = three_chunks();
  manifest.chunks[0].mic_samples = 8000;  // half a second at 16 kHz, whatever the duration says
  auto plan = validate_cut_point(manifest, 600);
  ASSERT_TRUE(plan);
  EXPECT_EQ(indexes(plan->keep), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(plan->offset_ms, 100u);
}

class CutPaths : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(m_folder / "chunks"); }
  std::expected<void, foundation::AppError> check(const recording::SessionManifest& manifest, std::uint64_t cut_ms) {
    auto plan = validate_cut_point(manifest, cut_ms);
    EXPECT_TRUE(plan);
    return check_cut_paths(m_folder, manifest, *plan);
  }
  EditProfile m_profile;
  fs::path m_folder = m_profile.folder("s1");
};

TEST_F(CutPaths, AudioNamedOutsideTheSessionIsRefused) {
  for (const char* outside : {"../other/mic.wav", "/etc/mic.wav", "chunks/../../x.wav"}) {
    SCOPED_TRACE(outside);
    recording::SessionManifest manifest = three_chunks();
    manifest.chunks[0].mic_aec_wav_relative = outside;
    const auto refused = check(manifest, 15000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), foundation::AppError::config("cannot cut: chunk 1 names audio outside its session folder"));
  }
}

TEST_F(CutPaths, AChunkAfterTheCutWithAudioDirectlyInTheSessionFolderIsRefused) {
  recording::SessionManifest manifest = three_chunks();
  manifest.chunks[2].mic_wav_relative = "mic.wav";
  EXPECT_EQ(check(manifest, 15000).error(),
            foundation::AppError::config("cannot cut: the audio of chunk 3 lies directly in the session folder"));
  // Before the cut it stays where it is and is no obstacle.
  manifest = three_chunks();
  manifest.chunks[0].mic_wav_relative = "mic.wav";
  EXPECT_TRUE(check(manifest, 15000));
}

TEST_F(CutPaths, AChunkFolderSharedAcrossTheCutIsRefused) {
  recording::SessionManifest manifest = three_chunks();
  manifest.chunks[2] = chunk(3, 10, "chunks/0002");
  EXPECT_EQ(check(manifest, 15000).error(),
            foundation::AppError::config("cannot cut: chunk 3 shares its folder with a chunk that stays"));
  // A folder after the cut that holds a kept chunk's folder would take it along.
  manifest = three_chunks();
  manifest.chunks[2] = chunk(3, 10, "chunks");
  EXPECT_FALSE(check(manifest, 15000));
  // Two chunks after the cut may share one.
  manifest = three_chunks();
  manifest.chunks[2] = chunk(3, 10, "chunks/0002");
  EXPECT_TRUE(check(manifest, 5000));
}

TEST_F(CutPaths, ManifestsThatRepeatAChunkIndexCutWithoutLosingTheRepeatedChunk) {
  // [2, 1, 2]: the reader keeps the second 2 as chunk 3.
  recording::SessionManifest read = three_chunks();
  read.chunks = {chunk(2, 10), chunk(1, 10), chunk(2, 10)};
  recording::normalize_chunk_list(read);
  EXPECT_EQ(indexes(read.chunks), (std::vector<std::uint32_t>{1, 2, 3}));
  // Both 2s name one folder: a cut between them would move the audio of both.
  EXPECT_EQ(check(read, 15000).error(),
            foundation::AppError::config("cannot cut: chunk 3 shares its folder with a chunk that stays"));
  EXPECT_TRUE(check(read, 5000));
}

TEST_F(CutPaths, AChunkFolderThatLinksOutOfTheSessionIsRefused) {
  tavik::testing::TempDir elsewhere;
  fs::create_directories(elsewhere.path() / "chunk");
  fs::create_symlink(elsewhere.path() / "chunk", m_folder / "chunks" / "0003");
  EXPECT_EQ(check(three_chunks(), 15000).error(),
            foundation::AppError::config("cannot cut: the folder of chunk 3 leads outside the session"));
  // The audio of the chunk being cut may not be a link either.
  fs::remove(m_folder / "chunks" / "0003");
  fs::create_directories(m_folder / "chunks" / "0002");
  std::ofstream(elsewhere.path() / "outside.wav") << "RIFF";
  fs::create_symlink(elsewhere.path() / "outside.wav", m_folder / "chunks" / "0002" / "mic.wav");
  EXPECT_EQ(check(three_chunks(), 15000).error(),
            foundation::AppError::config("cannot cut: the audio of chunk 2 leads outside the session"));
}

TEST(SessionFolderOutsideTheRoot, IsRefusedBeforeAnythingIsRead) {
  EditProfile profile;
  tavik::testing::TempDir elsewhere;
  editing::testing::write_edit_session(elsewhere.path(), editing::testing::three_chunk_session("s1", Storage::Plain));
  fs::create_symlink(elsewhere.path() / "s1", profile.folder("s1"));
  const auto before = editing::testing::folder_snapshot(elsewhere.path() / "s1");
  EXPECT_EQ(split_session_at(profile.host(), "s1", 2500).error(),
            foundation::AppError::config("session path escapes the sessions directory (symlink?)"));
  EXPECT_EQ(truncate_session_after(profile.host(), "s1", 2500).error(),
            foundation::AppError::config("session path escapes the sessions directory (symlink?)"));
  EXPECT_EQ(editing::testing::folder_snapshot(elsewhere.path() / "s1"), before);
}

}  // namespace
}  // namespace tavik::editing::test

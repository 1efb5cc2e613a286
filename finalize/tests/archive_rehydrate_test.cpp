/*
 * Checks that a session which lost its chunk audio but kept meeting.opus gets a single chunk back
 * from that archive, with its manifest rewritten to match. A test builds a session, removes chunk
 * files, puts an encoded archive beside the manifest and calls rehydrate_chunks_from_archive. The
 * result is true when audio was recreated, false when the session was left alone, and an error
 * when the archive does not decode. The last test reaches the same step through the transcription
 * pass instead.
 */
#include "tavik/finalize/archive_rehydrate.h"

#include <gtest/gtest.h>

#include <vector>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/finalize/transcribe_pass.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::finalize {
namespace {

// A tone, so the decoded tracks are long and not silent.
std::vector<std::int16_t> tone(std::size_t samples, int period) {
  // A sawtooth centred near zero: period 40 runs from -4000 to 3800, period 70 from -7000 to 6800,
  // so the two tracks of a stereo archive differ in pitch and level.
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>((i % period) * 200 - period * 100);
  return out;
}

// The parameter picks a profile whose session files are sealed (true) or plain (false).
class ArchiveRehydrate : public ::testing::TestWithParam<bool> {
 protected:
  // A session whose chunk files are gone, with a title to show that the
  // rest of the manifest stays as it was.
  std::filesystem::path session_without_chunk_audio(const std::string& id, std::size_t chunks = 2) {
    const test::ChunkAudio audio{test::silence(500), test::silence(500)};
    const auto folder = m_profile.make_session(id, std::vector<test::ChunkAudio>(chunks, audio),
                                               [](recording::SessionManifest& m) { m.title = "Weekly"; });
    // Only the audio goes; the manifest still lists the chunks, which is the state the rehydration
    // has to recognise.
    std::filesystem::remove_all(folder / "chunks");
    return folder;
  }

  // The encoder leaves its output under the temporary name, so the rename here is what makes the
  // archive appear as meeting.opus. A failed ASSERT returns from this helper only, and the calling
  // test runs on without an archive.
  static void write_archive(const std::filesystem::path& folder, const std::vector<std::int16_t>& interleaved,
                            std::uint8_t channels) {
    const auto final_path = folder / "meeting.opus";
    const auto temporary = folder / "meeting.opus.tmp";
    ASSERT_TRUE(compress::encode_ogg_opus(interleaved, channels, 16000, 32, temporary, final_path));
    std::filesystem::rename(temporary, final_path);
  }

  // An unreadable file counts as 0 samples, so a comparison with a real length fails instead of
  // dereferencing an empty result.
  static std::size_t wav_samples(const std::filesystem::path& path) {
    auto audio = transcript::read_wav_tolerant(path);
    return audio ? audio->samples.size() : 0;
  }

  test::TestProfile m_profile{GetParam()};
};

TEST_P(ArchiveRehydrate, AStereoArchiveBecomesChunkOneWithBothTracks) {
  const auto folder = session_without_chunk_audio("s1");
  std::vector<std::int16_t> stereo;
  // 48500 samples a track, 3.03 s at 16 kHz. The extra 500 show that the manifest's duration is
  // cut to 3 whole seconds while the files keep the full length.
  const auto mic = tone(16000 * 3 + 500, 40);
  const auto system = tone(16000 * 3 + 500, 70);
  for (std::size_t i = 0; i < mic.size(); ++i) {
    // The channel order carries the meaning: the first channel comes back as the microphone, the
    // second as the system track.
    stereo.push_back(mic[i]);
    stereo.push_back(system[i]);
  }
  write_archive(folder, stereo, 2);

  ASSERT_EQ(rehydrate_chunks_from_archive(folder), FinalizeResult<bool>(true));
  const auto manifest = test::read_manifest(folder);
  // The manifest listed two chunks before; the archive is one continuous recording, so one entry
  // replaces both.
  ASSERT_EQ(manifest.chunks.size(), 1u);
  const auto& chunk = manifest.chunks[0];
  EXPECT_EQ(chunk.index, 1u);
  EXPECT_EQ(chunk.started_at_unix_seconds, manifest.created_at_unix_seconds);
  EXPECT_EQ(chunk.duration_seconds, 3u);
  EXPECT_EQ(chunk.ended_at_unix_seconds, manifest.created_at_unix_seconds + 3);
  EXPECT_EQ(chunk.mic_wav_relative, "chunks/0001/mic.wav");
  EXPECT_EQ(chunk.system_wav_relative, "chunks/0001/system.wav");
  // Fields that described the lost files must not survive into the new entry.
  EXPECT_FALSE(chunk.mic_samples);
  EXPECT_FALSE(chunk.mic_aec_wav_relative);
  EXPECT_EQ(manifest.title, "Weekly");
  // The length must match to the sample. 48500 is not a multiple of even Opus's shortest frame (40
  // samples at 16 kHz), so padding left in by the decoder would show here.
  EXPECT_EQ(wav_samples(folder / "chunks/0001/mic.wav"), mic.size());
  EXPECT_EQ(wav_samples(folder / "chunks/0001/system.wav"), system.size());
  EXPECT_EQ(test::is_sealed(folder / "chunks/0001/mic.wav"), GetParam());
}

TEST_P(ArchiveRehydrate, AMonoArchiveHasNoSystemTrack) {
  // A manifest without chunks counts as lost audio too.
  const auto folder = session_without_chunk_audio("s1", 0);
  write_archive(folder, tone(16000 * 2, 40), 1);
  ASSERT_EQ(rehydrate_chunks_from_archive(folder), FinalizeResult<bool>(true));
  const auto manifest = test::read_manifest(folder);
  ASSERT_EQ(manifest.chunks.size(), 1u);
  // An empty path is how the manifest says that the chunk has no system track.
  EXPECT_EQ(manifest.chunks[0].system_wav_relative, "");
  EXPECT_EQ(manifest.chunks[0].duration_seconds, 2u);
  EXPECT_TRUE(std::filesystem::exists(folder / "chunks/0001/mic.wav"));
  EXPECT_FALSE(std::filesystem::exists(folder / "chunks/0001/system.wav"));
}

TEST_P(ArchiveRehydrate, NothingIsRecreatedWhileAnyChunkFileIsLeftOrWithoutAnArchive) {
  const test::ChunkAudio audio{test::silence(500), test::silence(500)};
  const auto kept = m_profile.make_session("kept", {audio, audio});
  // Only the second chunk's system track is left.
  std::filesystem::remove(kept / "chunks/0001/mic.wav");
  std::filesystem::remove(kept / "chunks/0001/system.wav");
  std::filesystem::remove(kept / "chunks/0002/mic.wav");
  // With a good archive in place, the one remaining chunk file is the only thing that holds the
  // rehydration back. Recreating chunk 1 here would replace a manifest that still points at real
  // audio.
  write_archive(kept, tone(16000, 40), 1);
  const std::string manifest_before = test::raw_bytes(kept / "manifest.json");
  EXPECT_EQ(rehydrate_chunks_from_archive(kept), FinalizeResult<bool>(false));
  EXPECT_EQ(test::raw_bytes(kept / "manifest.json"), manifest_before);
  EXPECT_FALSE(std::filesystem::exists(kept / "chunks/0001/mic.wav"));

  // The opposite case: the audio is gone, but there is no archive to take it from. Not even an
  // empty chunks folder may be left behind.
  const auto bare = session_without_chunk_audio("bare");
  EXPECT_EQ(rehydrate_chunks_from_archive(bare), FinalizeResult<bool>(false));
  EXPECT_FALSE(std::filesystem::exists(bare / "chunks"));
}

TEST_P(ArchiveRehydrate, AManifestNamingAFileOutsideTheSessionIsRefusedAndNothingIsWritten) {
  const auto folder = session_without_chunk_audio("s1", 1);
  test::write_text(m_profile.sessions() / "x.wav", "outside");
  auto manifest = test::read_manifest(folder);
  manifest.chunks[0].mic_wav_relative = "../../x.wav";
  m_profile.write_manifest(folder, manifest);
  // The archive is valid and the chunk audio is gone, so the path in the manifest is what stops
  // the work. The refusal is reported as false, not as an error.
  write_archive(folder, tone(16000, 40), 1);
  const std::string manifest_before = test::raw_bytes(folder / "manifest.json");
  EXPECT_EQ(rehydrate_chunks_from_archive(folder), FinalizeResult<bool>(false));
  EXPECT_EQ(test::raw_bytes(folder / "manifest.json"), manifest_before);
  EXPECT_FALSE(std::filesystem::exists(folder / "chunks"));
  EXPECT_EQ(test::raw_bytes(m_profile.sessions() / "x.wav"), "outside");
}

TEST_P(ArchiveRehydrate, AnArchiveThatDoesNotDecodeIsAConfigError) {
  const auto folder = session_without_chunk_audio("s1");
  // The text begins with the Ogg page marker, so looking at the first four bytes alone would
  // accept it; the failure has to come from decoding.
  test::write_text(folder / "meeting.opus", "OggS but not really");
  const std::string manifest_before = test::raw_bytes(folder / "manifest.json");
  const auto result = rehydrate_chunks_from_archive(folder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), FinalizeErrorKind::Config);
  EXPECT_TRUE(result.error().text().starts_with("decode archive: ")) << result.error().text();
  EXPECT_EQ(test::raw_bytes(folder / "manifest.json"), manifest_before);
}

TEST_P(ArchiveRehydrate, TheTranscriptionPassTranscribesASessionThatKeptOnlyItsArchive) {
  m_profile.install_model();
  const auto folder = session_without_chunk_audio("s1");
  const auto& words = test::speech("the budget for next quarter is unchanged");
  std::vector<std::int16_t> stereo;
  // Speech on the microphone channel and zeros on the system channel, so the words can only come
  // from the first track.
  for (const std::int16_t sample : words) {
    stereo.push_back(sample);
    stereo.push_back(0);
  }
  write_archive(folder, stereo, 2);
  // The test never calls the rehydration itself: the pass has to do it before it looks for chunk
  // audio. The manifest going from two chunks to one shows that it did.
  ASSERT_TRUE(transcribe_chunks(m_profile.context(), {"s1", std::nullopt, false}));
  EXPECT_TRUE(std::filesystem::exists(folder / "chunks/0001/mic.wav"));
  EXPECT_TRUE(std::filesystem::exists(folder / "transcript.json"));
  EXPECT_EQ(test::read_manifest(folder).chunks.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, ArchiveRehydrate, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace tavik::finalize

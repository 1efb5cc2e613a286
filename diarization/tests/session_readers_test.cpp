// The session readers of the speaker work: the speaker ids of a side, the
// chunk files holding a side's speech (always inside the session folder),
// and the speech gate of a chunk file.

#include "tavik/diarization/session_readers.h"

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;

// Speaker 4 occurs in both chunks, once on Mic and once on MicAec, and is reported once. Segment
// "b" has no speaker and adds no id.
TEST(SideSpeakerIds, MergesMicAndEchoFreeTracksAndIgnoresTheOtherSide) {
  const std::vector<transcript::ChunkTranscript> chunks{
      chunk_transcript(1, {track(TrackKind::Mic, {segment(0, 900, "a", 4), segment(900, 1800, "b")}),
                           track(TrackKind::System, {segment(0, 900, "c", 7)})}),
      chunk_transcript(2, {track(TrackKind::MicAec, {segment(0, 900, "d", 1), segment(0, 900, "e", 4)}),
                           track(TrackKind::System, {segment(0, 900, "f", 9), segment(0, 900, "g", 7)})})};
  EXPECT_EQ(side_speaker_ids(chunks, true), (std::set<std::uint32_t>{1, 4}));
  EXPECT_EQ(side_speaker_ids(chunks, false), (std::set<std::uint32_t>{7, 9}));
  EXPECT_TRUE(side_speaker_ids({}, true).empty());
}

class SideChunkAudio : public ::testing::Test {
 protected:
  // Chunks 1 to 4 all start with both files, so a test that needs one missing removes it itself.
  // The files last 100 ms while the manifest says 30 s: the expected start times come from the
  // manifest, not from the audio.
  SideChunkAudio() {
    for (std::uint32_t index : {1, 2, 3, 4}) {
      m_session.write_wav(chunk_wav(index, "mic.wav"), silence_ms(100));
      m_session.write_wav(chunk_wav(index, "system.wav"), silence_ms(100));
    }
    m_session.write_wav(chunk_wav(1, "mic_aec.wav"), silence_ms(100));
  }

  // Chunks 1 to 4 of 30 s each; chunk 2 has no microphone speech, chunk 3
  // lost its files, and chunk 7 has no manifest chunk.
  std::vector<transcript::ChunkTranscript> chunks() const {
    // Chunk 7 stands before chunk 4 on purpose for the expectations: chunk 4 is then at position 4
    // of this list, while without chunk 7 it would be at position 3.
    return {chunk_transcript(1, {track(TrackKind::MicAec, {segment(0, 900, "a")}),
                                 track(TrackKind::System, {segment(0, 900, "b")})}),
            chunk_transcript(2, {track(TrackKind::Mic, {}), track(TrackKind::System, {segment(0, 900, "c")})}),
            chunk_transcript(3, {track(TrackKind::Mic, {segment(0, 900, "d")})}),
            chunk_transcript(7, {track(TrackKind::Mic, {segment(0, 900, "e")})}),
            chunk_transcript(4, {track(TrackKind::Mic, {segment(0, 900, "f")}),
                                 track(TrackKind::System, {segment(0, 900, "g")})})};
  }
  recording::SessionManifest manifest() const {
    return manifest_of({chunk_entry(1, 30000, true), chunk_entry(2, 30000), chunk_entry(3, 30000),
                        chunk_entry(4, 30000)});
  }
  fs::path path(std::uint32_t index, const std::string& file) const {
    return m_session.folder() / chunk_wav(index, file);
  }

  // gtest builds a new fixture for each test, so files removed or replaced by links in one test
  // are back in the next.
  FixtureSession m_session{false};
};

TEST_F(SideChunkAudio, ListsTheFilesOfASideWithTheirPlaceOnTheTimeline) {
  fs::remove(path(3, "mic.wav"));
  // Each source holds the path, the position in the transcript's chunk list, the chunk index and
  // the start in ms. Chunk 4 still starts at 3 * 30000 = 90000 although chunks 2 and 3 give no
  // source, so skipped chunks keep their time.
  EXPECT_EQ(side_chunk_audio(chunks(), manifest(), m_session.folder(), true),
            (std::vector<ChunkAudioSource>{{path(1, "mic_aec.wav"), 0, 1, 0}, {path(4, "mic.wav"), 4, 4, 90000}}));
  // Chunk 3 is absent here because its transcript has no system track, even though its system.wav
  // exists.
  EXPECT_EQ(side_chunk_audio(chunks(), manifest(), m_session.folder(), false),
            (std::vector<ChunkAudioSource>{{path(1, "system.wav"), 0, 1, 0},
                                           {path(2, "system.wav"), 1, 2, 30000},
                                           {path(4, "system.wav"), 4, 4, 90000}}));
}

TEST_F(SideChunkAudio, ALinkToAFileCountsAsTheFile) {
  fs::remove(path(3, "mic.wav"));
  fs::create_symlink(path(2, "mic.wav"), path(3, "mic.wav"));
  const auto sources = side_chunk_audio(chunks(), manifest(), m_session.folder(), true);
  ASSERT_EQ(sources.size(), 3u);
  // The source carries the path of the link itself, not that of the file it points to.
  EXPECT_EQ(sources[1], (ChunkAudioSource{path(3, "mic.wav"), 2, 3, 60000}));
}

TEST_F(SideChunkAudio, ALinkOutOfTheSessionFolderIsNotTaken) {
  // Two levels up from the session folder is the place outside() names, so this writes the file
  // the links below point to.
  m_session.write_wav("../../x.wav", silence_ms(100));
  fs::remove(path(4, "mic.wav"));
  fs::create_symlink(m_session.outside("x.wav"), path(4, "mic.wav"));
  fs::remove(path(3, "mic.wav"));
  // A relative link resolves from its own folder, chunks/0003: four levels up pass chunks, the
  // session folder and sessions, and reach the temporary root. Together with chunk 4 this covers
  // both absolute and relative links.
  fs::create_symlink("../../../../x.wav", path(3, "mic.wav"));
  // Shows that the link works, so chunk 3 is left out because of where its target lies and not
  // because the link is broken.
  ASSERT_TRUE(fs::is_regular_file(path(3, "mic.wav")));
  EXPECT_EQ(side_chunk_audio(chunks(), manifest(), m_session.folder(), true),
            (std::vector<ChunkAudioSource>{{path(1, "mic_aec.wav"), 0, 1, 0}}));
  EXPECT_EQ(session_audio_file(m_session.folder(), chunk_wav(2, "mic.wav")), path(2, "mic.wav"));
  // A link leading out, a folder and an empty name all give no file, rather than an error.
  EXPECT_EQ(session_audio_file(m_session.folder(), chunk_wav(4, "mic.wav")), std::nullopt);
  EXPECT_EQ(session_audio_file(m_session.folder(), "chunks/0002"), std::nullopt);
  EXPECT_EQ(session_audio_file(m_session.folder(), ""), std::nullopt);
}

TEST_F(SideChunkAudio, ManifestPathsStayInsideTheSessionFolder) {
  recording::SessionManifest named = manifest();
  m_session.write_wav("../../x.wav", silence_ms(100));
  ASSERT_TRUE(fs::exists(m_session.outside("x.wav")));
  // Manifest chunks are counted from 0 here: chunks[3] is chunk 4 and chunks[1] is chunk 2.
  named.chunks[3].mic_wav_relative = "../../x.wav";
  named.chunks[3].system_wav_relative = "chunks/0004";
  named.chunks[1].system_wav_relative = "";
  fs::remove(path(3, "mic.wav"));
  // Nothing named x.wav in the folder: the file outside is never taken.
  EXPECT_EQ(side_chunk_audio(chunks(), named, m_session.folder(), true),
            (std::vector<ChunkAudioSource>{{path(1, "mic_aec.wav"), 0, 1, 0}}));
  // Chunk 2 has an empty name and chunk 4 names a folder, so both drop out and chunk 1 alone
  // remains.
  EXPECT_EQ(side_chunk_audio(chunks(), named, m_session.folder(), false),
            (std::vector<ChunkAudioSource>{{path(1, "system.wav"), 0, 1, 0}}));
  // The name resolves to the folder's own x.wav.
  m_session.write_wav("x.wav", silence_ms(100));
  // With the same manifest, "../../x.wav" now gives a source: the leading ".." steps do not climb
  // above the session folder. This has to come after the checks above, which rely on the folder
  // having no x.wav.
  EXPECT_EQ(side_chunk_audio(chunks(), named, m_session.folder(), true).back(),
            (ChunkAudioSource{m_session.folder() / "x.wav", 4, 4, 90000}));
}

// 20 ms frames of steady loudness: each pair is (sample value, frames).
Pcm frames_of(const std::vector<std::pair<std::int16_t, std::size_t>>& runs) {
  Pcm out;
  // 320 samples are 20 ms at 16 kHz. A constant value makes the loudness of a frame its magnitude:
  // 328 / 32768 is about 0.01.
  for (const auto& [value, frames] : runs) out.insert(out.end(), frames * 320, value);
  return out;
}

class WavSpeechFloor : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const Pcm& samples) const {
    m_session.write_wav(name, samples);
    return m_session.folder() / name;
  }
  FixtureSession m_session{false};
};

TEST_F(WavSpeechFloor, IsTwiceTheTenthPercentileOfTheFrames) {
  // Ten quiet frames, then 89 at 0.01 and one at 0.3: the tenth percentile
  // is 0.01.
  const fs::path path = write("a.wav", frames_of({{33, 10}, {328, 89}, {9830, 1}}));
  // Of 100 sorted frames the ten quiet ones fill places 0 to 9, so the percentile falls on place
  // 10, at 0.01. Doubled, this is 0.02, and the frame at 0.3 lies above it, which keeps the
  // fallback out of play.
  EXPECT_NEAR(wav_speech_floor(path), 0.02f, 1e-4f);
}

TEST_F(WavSpeechFloor, FallsBackToTheMinimum) {
  EXPECT_EQ(wav_speech_floor(write("silence.wav", silence_ms(3000))), SPEECH_FLOOR_MIN);
  // The tenth percentile is 100 / 32768, about 0.003; no frame reaches the doubled 0.006.
  EXPECT_EQ(wav_speech_floor(write("quiet.wav", frames_of({{33, 10}, {100, 90}}))), SPEECH_FLOOR_MIN);
  // No frame reaches twice the tenth percentile.
  EXPECT_EQ(wav_speech_floor(write("even.wav", steady_tone(TONE_HZ[1], 3000))), SPEECH_FLOOR_MIN);
  // A file that cannot be opened gives the minimum, not an error.
  EXPECT_EQ(wav_speech_floor(m_session.folder() / "missing.wav"), SPEECH_FLOOR_MIN);
  // Built by hand through write_file, because write_wav always writes 16 kHz.
  m_session.write_file("rate.wav", wav_bytes({.rate = 48000}, pcm16_bytes(frames_of({{33, 10}, {328, 90}}))));
  EXPECT_EQ(wav_speech_floor(m_session.folder() / "rate.wav"), SPEECH_FLOOR_MIN);
}

TEST_F(WavSpeechFloor, ReadsTheFirstMinuteOnly) {
  // A minute with a tenth percentile of 0.01, then a minute of silence that
  // would pull it to 0 if it were read.
  Pcm samples = frames_of({{33, 300}, {328, 2690}, {9830, 10}});
  // 3000 frames of 320 samples are exactly 60 s, so the silence appended below starts right where
  // reading should stop. The 300 quiet frames are again a tenth of the whole.
  ASSERT_EQ(samples.size(), 960000u);
  const Pcm quiet = silence_ms(60000);
  samples.insert(samples.end(), quiet.begin(), quiet.end());
  // Had the second minute been read, half of the frames would be 0 and the percentile with them.
  EXPECT_NEAR(wav_speech_floor(write("long.wav", samples)), 0.02f, 1e-4f);
}

TEST(WavSpeechFloorSealed, ReadsASealedChunkAsItsPlainCopy) {
  const Pcm samples = frames_of({{33, 10}, {328, 89}, {9830, 1}});
  FixtureSession sealed(true);
  sealed.write_wav("a.wav", samples);
  // The same frames as in the plain test above give the same floor, though here the audio went to
  // disk as a sealed stream.
  EXPECT_NEAR(wav_speech_floor(sealed.folder() / "a.wav"), 0.02f, 1e-4f);
}

}  // namespace
}  // namespace tavik::diarization

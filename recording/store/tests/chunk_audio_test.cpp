// Chunk audio: manifest paths kept inside their folder, track lengths from
// plain and sealed headers, and the test for a session that holds nothing.

#include "tavik/session_store/chunk_audio.h"

#include <gtest/gtest.h>

#include "store_support.h"
#include "tavik/testing/captured_log.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;
using testing::chunk_entry;
using testing::read_stored;
using testing::SealedOrPlain;
using testing::write_stored;
using testing::write_track;

// A plain 44-byte WAV header declaring `data_bytes`, then `present` bytes.
std::string plain_wav(std::uint32_t data_bytes, std::size_t present, std::uint16_t channels = 1) {
  std::string out = "RIFF";
  auto put32 = [&](std::uint32_t v) {
    // Shifting out the lowest byte first gives the little-endian order of WAV on any host.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size leaves out its own first eight bytes: the other 36 header bytes plus the data,
  // so 56 for 20 data bytes.
  put32(36 + data_bytes);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(channels);
  put32(16000);
  // Bytes per second: 32000 for one channel of 16-bit samples, 64000 for two.
  put32(16000u * 2 * channels);
  put16(static_cast<std::uint16_t>(2 * channels));
  put16(16);
  out += "data";
  put32(data_bytes);
  // Independent of the size declared above, so a test can make the header and the file disagree.
  out.append(present, '\x01');
  return out;
}

// Both slashes separate pieces, and empty, "." and ".." pieces are dropped. Dropping ".." does not
// step up a folder, so "..\\..\\x.wav" ends inside the session folder as x.wav.
TEST(ResolveSessionPath, KeepsOnlyPlainNamePieces) {
  const fs::path folder = "/p/sessions/s";
  // (A piece such as "C:" is an ordinary name on this system and is kept.)
  const struct {
    std::string_view relative;
    fs::path expected;
  } cases[] = {
      {"chunks/0001/mic.wav", folder / "chunks" / "0001" / "mic.wav"},
      {"chunks\\0001\\mic.wav", folder / "chunks" / "0001" / "mic.wav"},
      {"/chunks//0002/./system.wav", folder / "chunks" / "0002" / "system.wav"},
      {"..\\..\\x.wav", folder / "x.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_session_path(folder, c.relative), c.expected) << c.relative;
}

// Each test on this fixture runs twice, and GetParam() is true when the store seals its files.
class ChunkAudio : public SealedOrPlain {
 protected:
  // The folder that chunk_entry(1, ...) names its tracks in, so files written here are found
  // through the manifest entry.
  ChunkAudio() { fs::create_directories(m_folder / "chunks" / "0001"); }
  fs::path track(std::string_view name) const { return m_folder / "chunks" / "0001" / name; }
};

TEST_P(ChunkAudio, WriteCloseReopenCountsTheFramesWritten) {
  write_track(track("mic.wav"), 16000);
  // Proves that the file has the form under test; otherwise both runs could pass on the same one.
  EXPECT_EQ(testing::stored_sealed(track("mic.wav")), GetParam());
  EXPECT_EQ(wav_frame_count(track("mic.wav")), 16000u);
  auto counted = count_wav_frames(track("mic.wav"));
  ASSERT_TRUE(counted);
  EXPECT_FALSE(counted->unfinished);
}

TEST_P(ChunkAudio, AChunkCountsItsLongerTrack) {
  recording::ChunkManifest chunk = chunk_entry(1, 0);
  // With neither track on disk the chunk has no count at all, which is not the same as a count of
  // zero.
  EXPECT_FALSE(chunk_sample_count(m_folder, chunk));
  write_track(track("system.wav"), 4'800'000);
  EXPECT_EQ(chunk_sample_count(m_folder, chunk), 4'800'000u);  // the microphone file is missing
  write_track(track("mic.wav"), 4'800'001);
  EXPECT_EQ(chunk_sample_count(m_folder, chunk), 4'800'001u);
  // The system file of 4,800,000 frames stays on disk, so the 10 below shows that the manifest's
  // names decide, not what lies in the folder.
  chunk.system_wav_relative.clear();
  write_track(track("mic.wav"), 10);
  EXPECT_EQ(chunk_sample_count(m_folder, chunk), 10u);  // no system file named: not looked at
}

// A recording killed before it named its first chunk, or that opened its
// files and was killed before the first audio reached them, holds no
// audio; any sample (on disk or counted in the manifest), a missing file
// or one that cannot be counted leaves the doubt to the audio.
TEST_P(ChunkAudio, ChunksHoldNoAudioOnlyWhenEveryNamedTrackIsOnDiskWithoutASample) {
  // One manifest and one folder are changed step by step, and each check builds on what the steps
  // before it left, so their order matters.
  recording::SessionManifest manifest;
  EXPECT_FALSE(chunks_hold_no_audio(m_folder, manifest)) << "no chunk and no recording";
  manifest.recording_segments.emplace_back();
  EXPECT_TRUE(chunks_hold_no_audio(m_folder, manifest)) << "a recording killed before it named its first chunk";
  manifest.chunks.push_back(chunk_entry(1, 0));
  EXPECT_FALSE(chunks_hold_no_audio(m_folder, manifest)) << "its files are missing";
  write_track(track("mic.wav"), 0);
  EXPECT_FALSE(chunks_hold_no_audio(m_folder, manifest)) << "the system file is missing";
  write_track(track("system.wav"), 0);
  EXPECT_TRUE(chunks_hold_no_audio(m_folder, manifest));
  manifest.chunks[0].system_wav_relative.clear();
  EXPECT_TRUE(chunks_hold_no_audio(m_folder, manifest)) << "a chunk that names only its microphone";
  manifest.chunks[0].mic_wav_relative.clear();
  EXPECT_FALSE(chunks_hold_no_audio(m_folder, manifest)) << "a chunk that names no file";
  // Names both tracks again. mic.wav still holds zero frames, so the answer now hangs on the
  // system file.
  manifest.chunks[0] = chunk_entry(1, 0);
  write_stored(track("system.wav"), "not a wave file");
  EXPECT_FALSE(chunks_hold_no_audio(m_folder, manifest)) << "a file that cannot be counted";
  // Both files are empty again, which leaves the manifest's own count as the one thing that speaks
  // for audio.
  write_track(track("system.wav"), 0);
  manifest.chunks[0].audio_samples = 16000;
  EXPECT_FALSE(chunks_hold_no_audio(m_folder, manifest)) << "the manifest counts a second of sound";
  // Without this reset the next check would pass because of the manifest and say nothing about the
  // single sample on disk.
  manifest.chunks[0].audio_samples.reset();
  write_track(track("system.wav"), 1);
  EXPECT_FALSE(chunks_hold_no_audio(m_folder, manifest)) << "one sample";
}

INSTANTIATE_TEST_SUITE_P(Store, ChunkAudio, ::testing::Bool(), testing::name_of);

class SealedChunkAudio : public ::testing::Test {
 protected:
  SealedChunkAudio() { fs::create_directories(m_folder / "chunks" / "0001"); }
  // Members are initialised in the order they are declared: the profile has to come first because
  // the two paths are derived from it.
  testing::StoreProfile m_profile{true};
  fs::path m_folder = m_profile.session();
  fs::path m_mic = m_folder / "chunks" / "0001" / "mic.wav";
};

TEST_F(SealedChunkAudio, ASealedStreamCountsWholeFramesOfItsPlaintext) {
  auto writer = create_session_audio_file_locked(m_mic, sealfile::WavSpec{16000, 1, 16});
  ASSERT_TRUE(writer);
  // A mono 16-bit frame is two bytes: 32001 / 2 gives 16000 frames and one byte over.
  ASSERT_TRUE(writer->write(std::vector<std::uint8_t>(32001, 0)));  // the odd byte is no frame
  ASSERT_TRUE(std::move(*writer).finish());
  EXPECT_EQ(wav_frame_count(m_mic), 16000u);

  // Created over the finished file from above. A stream finished without a write counts as zero
  // frames, not as unreadable.
  auto empty = create_session_audio_file_locked(m_mic, sealfile::WavSpec{16000, 1, 16});
  ASSERT_TRUE(empty);
  ASSERT_TRUE(std::move(*empty).finish());
  EXPECT_EQ(wav_frame_count(m_mic), 0u);
}

TEST_F(SealedChunkAudio, AStreamWithoutParametersCountsTheWavItHolds) {
  // Sealed as plain bytes, so the format has to come from the WAV header inside: 20 data bytes
  // over 2 channels of 2 bytes make 5 frames.
  const std::string wav = plain_wav(20, 20, 2);
  ASSERT_TRUE(sealfile::write_session_file(m_mic, std::string_view(wav)));
  ASSERT_TRUE(testing::stored_sealed(m_mic));
  EXPECT_EQ(wav_frame_count(m_mic), 5u);
}

TEST_F(SealedChunkAudio, ATornTailIsDroppedLoggedAndFlagged) {
  ::tavik::testing::CapturedLog log;
  // The last argument leaves the stream unfinished. Of 40000 bytes, the two whole segments of
  // 16384 bytes count: 32768 bytes, or 16384 frames. The 7232 bytes after them are dropped.
  write_track(m_mic, 20000, false);
  auto counted = count_wav_frames(m_mic);
  ASSERT_TRUE(counted) << counted.error().to_string();
  EXPECT_EQ(counted->frames, 16384u);
  EXPECT_TRUE(counted->unfinished);
  // The flag has to reach the chunk's length too. This is also the second count of the file, hence
  // the second warning expected below.
  auto length = chunk_length(m_folder, chunk_entry(1, 0));
  ASSERT_TRUE(length);
  EXPECT_TRUE(length->unfinished);
  std::size_t warnings = 0;
  for (const auto& record : log.records()) {
    if (record.level == base::LogLevel::Warn &&
        record.message.starts_with("wav " + m_mic.string() + ": the sealed stream was never finished")) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 2u);  // once for each count
}

// A sealed track opens only in the session folder it was written for. Copied elsewhere it is an
// error and not zero frames, so it cannot pass for an empty recording.
TEST_F(SealedChunkAudio, AnotherFoldersFileCountsNothing) {
  write_track(m_mic, 100);
  const fs::path moved = m_profile.session("tavik-200") / "chunks" / "0001" / "mic.wav";
  fs::create_directories(moved.parent_path());
  fs::copy_file(m_mic, moved);
  auto counted = count_wav_frames(moved);
  ASSERT_FALSE(counted);
  EXPECT_TRUE(counted.error().to_string().starts_with("wav " + moved.string() + ": not a sealed file: "))
      << counted.error().to_string();
}

TEST_F(SealedChunkAudio, AFlippedBitInTheLastSegmentCountsTheWholeSegmentsBeforeIt) {
  write_track(m_mic, 20000);  // two whole segments and a final one
  std::string stored = read_stored(m_mic);
  // The final segment holds 7232 bytes of audio, so a place 100 bytes before the end lies within
  // it and the two segments before stay whole.
  stored[stored.size() - 100] ^= 0x04;
  write_stored(m_mic, stored);
  auto counted = count_wav_frames(m_mic);
  ASSERT_TRUE(counted) << counted.error().to_string();
  EXPECT_EQ(counted->frames, 16384u);
  EXPECT_TRUE(counted->unfinished);
}

TEST_F(SealedChunkAudio, ADamagedFirstSegmentCountsAsNotYetWrittenOnlyWhileTheKeysAreThere) {
  // 100 frames are 200 bytes and fit in the first segment, so damage there leaves no whole segment
  // to count.
  write_track(m_mic, 100);
  std::string stored = read_stored(m_mic);
  stored[60] ^= 0x04;
  write_stored(m_mic, stored);
  EXPECT_EQ(wav_frame_count(m_mic), 0u);  // what a recording that just began looks like

  sealfile::clear_content_keys();  // the vault locks: the key lookup's own error stands
  // The stored bytes are the same as for the count of zero above; with the keys gone the result
  // has to be an error.
  auto locked = count_wav_frames(m_mic);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().to_string(), "wav " + m_mic.string() + ": the content key is locked");
}

// A plain file is counted by its declared data size: 32000 bytes make 16000 frames although 100
// are present. A size that does not divide into whole frames gives no count, as 3 bytes do at 2 a
// frame, or 6 at 4.
TEST(PlainWavHeaders, CountWhatTheHeaderDeclares) {
  testing::StoreProfile profile(false);
  const fs::path path = profile.root() / "x.wav";
  const struct {
    std::string bytes;
    std::optional<std::uint32_t> frames;
  } cases[] = {
      {plain_wav(32000, 100), 16000},      // declared beyond the file: the declaration counts
      {plain_wav(0, 3200), 0},             // a writer that never finished its header
      {plain_wav(3, 3), std::nullopt},     // half a sample
      {plain_wav(6, 6, 2), std::nullopt},  // half a frame
      {"not a wav at all", std::nullopt},
  };
  for (const auto& c : cases) {
    write_stored(path, c.bytes);
    EXPECT_EQ(wav_frame_count(path), c.frames);
  }
  EXPECT_FALSE(wav_frame_count(profile.root() / "missing.wav"));
}

// Starts from a folder that holds everything an empty session may hold, so each test has to add
// just the one thing it is about.
class EmptySessions : public ::testing::Test {
 protected:
  EmptySessions() {
    fs::create_directories(m_folder / "chunks" / "0001");
    write_track(m_folder / "chunks" / "0001" / "system.wav", 0);  // 52 bytes, sealed
    for (const char* name : {"manifest.json", "heartbeat", "telemetry.jsonl", "metrics.jsonl"}) {
      write_stored(m_folder / name, "something");
    }
    // Zero bytes long, unlike the bookkeeping files above, and still part of an empty session.
    write_stored(m_folder / "notes.json", "");
    write_stored(m_folder / "chunks" / "0001" / "mic.wav", plain_wav(0, 0));
  }
  testing::StoreProfile m_profile{true};
  fs::path m_folder = m_profile.session();
};

TEST_F(EmptySessions, OnlyBookkeepingAndEmptyFilesMeanEmpty) {
  // The track takes 52 bytes on disk without a single frame, so file size alone cannot decide
  // whether it is empty.
  ASSERT_EQ(fs::file_size(m_folder / "chunks" / "0001" / "system.wav"), 52u);
  EXPECT_TRUE(session_folder_is_empty(m_folder));
}

TEST_F(EmptySessions, AnythingElseMeansNotEmpty) {
  // The changes are stored as functions and run one at a time in the loop, each on a fresh copy of
  // the empty session.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a frame in mic.wav", [&] { write_stored(m_folder / "chunks" / "0001" / "mic.wav", plain_wav(2, 2)); }},
      {"a longer sealed mic.wav", [&] { write_track(m_folder / "chunks" / "0001" / "mic.wav", 1); }},
      {"a name differing in case", [&] { write_stored(m_folder / "Manifest.json", "x"); }},
      {"another folder", [&] { fs::create_directories(m_folder / "other"); }},
      {"a file directly in chunks", [&] { write_stored(m_folder / "chunks" / "stray", ""); }},
      {"a folder in a chunk", [&] { fs::create_directories(m_folder / "chunks" / "0001" / "deeper"); }},
      {"a link", [&] { fs::create_symlink("/tmp", m_folder / "link"); }},
  };
  for (const auto& [what, change] : changes) {
    const fs::path saved = m_profile.root() / "saved";
    fs::remove_all(saved);
    fs::copy(m_folder, saved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    change();
    EXPECT_FALSE(session_folder_is_empty(m_folder)) << what;
    // Removed before the copy comes back, since copying over it would keep whatever the change
    // added. For the link this deletes the link itself and leaves /tmp alone.
    fs::remove_all(m_folder);
    fs::copy(saved, m_folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  EXPECT_FALSE(session_folder_is_empty(m_folder / "chunks" / "0001" / "mic.wav"));  // not a folder
  // A folder that is not there is not reported as empty, so a caller cannot mistake a wrong path
  // for a session without content.
  EXPECT_FALSE(session_folder_is_empty(m_profile.session("missing")));
}

}  // namespace
}  // namespace tavik::session_store

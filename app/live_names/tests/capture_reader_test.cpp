// The live capture reader over real session folders: sealed chunk files
// written by the session audio writer, a sealed manifest.json.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "live_names_test_support.h"
#include "tavik/live_names/capture_reader.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/session_store/session_files.h"
#include "tavik/testing/captured_log.h"

namespace tavik::live_names {
namespace {

namespace fs = std::filesystem;

// Builds session folders with a manifest and sealed audio files, polls the live reader over them
// and checks which events come out. The writing helpers can be called again between polls to act
// as a recorder that moves on. A reader object keeps its position, its known chunks and its parsed
// manifest from one poll to the next, so the order of writes and polls inside a test matters. The
// last tests cover the path built for a chunk's file and the gate that can hold reading back.
struct Chunk {
  std::uint32_t index;
  bool ended = false;
};

class CaptureReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { m_root = m_profile.make_session("tavik-1700000000"); }

  // A non-empty system_override becomes the system path of all chunks listed, not just of the
  // first.
  void write_manifest(const std::vector<Chunk>& chunks, std::string system_override = {}) {
    recording::SessionManifest manifest;
    manifest.session_id = "tavik-1700000000";
    manifest.sample_rate = 16000;
    for (const auto& c : chunks) {
      recording::ChunkManifest chunk;
      chunk.index = c.index;
      // Only a chunk marked as ended gets an end time; the others leave the field at its default,
      // which the reader takes as still open.
      if (c.ended) chunk.ended_at_unix_seconds = 1700000100;
      chunk.mic_wav_relative = chunk_dir(c.index) + "/mic.wav";
      chunk.system_wav_relative = system_override.empty() ? chunk_dir(c.index) + "/system.wav" : system_override;
      manifest.chunks.push_back(std::move(chunk));
    }
    auto text = recording::encode_manifest(manifest);
    ASSERT_TRUE(text.has_value());
    m_profile.write(m_root / "manifest.json", *text);
  }

  static std::string chunk_dir(std::uint32_t index) {
    char name[32];
    // The index is padded to at least four digits: 3 gives chunks/0003, while 12345 keeps all
    // five.
    std::snprintf(name, sizeof name, "chunks/%04u", index);
    return name;
  }

  // The chunk's system file holding `samples` samples (value: the sample's
  // position modulo 1000), written as the recorder writes it.
  void write_system(std::uint32_t index, std::uint64_t samples, std::uint32_t rate = 16000, bool finish = true) {
    const fs::path path = m_root / (chunk_dir(index) + "/system.wav");
    fs::create_directories(path.parent_path());
    auto writer = session_store::create_session_audio_file_locked(path, sealfile::WavSpec{rate, 1, 16});
    ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
    std::vector<std::uint8_t> bytes(samples * 2);
    for (std::uint64_t i = 0; i < samples; ++i) {
      // The modulo keeps the value at 999 or below, so it fits a 16-bit sample however long the
      // file is.
      const auto v = static_cast<std::int16_t>(i % 1000);
      std::memcpy(bytes.data() + i * 2, &v, 2);
    }
    ASSERT_TRUE(writer->write(bytes).has_value());
    if (!finish) {
      std::move(*writer).close_unfinished();  // as the recorder leaves it while it still writes
      return;
    }
    auto file = std::move(*writer).finish();
    ASSERT_TRUE(file.has_value());
  }

  struct Seen {
    std::vector<CaptureEvent> events;
    std::vector<std::vector<float>> blocks;
  };
  Seen poll(LiveCaptureReader& reader, bool drain, bool expect_ok = true) {
    Seen seen;
    auto result = read_live_capture(reader, drain, [&](const CaptureEvent& event) {
      seen.events.push_back(event);
      // The audio is copied out during the callback and the stored event's own samples are cleared
      // below. Tests must therefore look for audio in blocks, at the same index as in events.
      seen.blocks.emplace_back(event.samples.begin(), event.samples.end());
      seen.events.back().samples = {};
    });
    // A failed expectation does not end the helper, so events that came before an error are still
    // returned to the test.
    EXPECT_EQ(result.has_value(), expect_ok) << (result ? "" : result.error().to_string());
    return seen;
  }

  test::LiveNamesProfile m_profile;
  fs::path m_root;
};

TEST_F(CaptureReaderTest, SixtyFiveSecondsComeOutAsTwoBlocks) {
  write_manifest({{0}});
  // 65 s at 16000 Hz is 1,040,000 samples. A first block of 960,000 (60 s) leaves 80,000 (5 s) for
  // the second.
  write_system(0, 65 * 16000);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  const Seen seen = poll(reader, false);
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.blocks[0].size(), 960000u);
  EXPECT_EQ(seen.blocks[1].size(), 80000u);
  EXPECT_EQ(seen.events[1].start, 960000u);
  EXPECT_FLOAT_EQ(seen.blocks[1][1], 1.0f / 32768.0f);  // sample 960001 holds 1
  // Samples come out as floats, with the 16-bit value divided by 32768.
  EXPECT_FLOAT_EQ(seen.blocks[0][999], 999.0f / 32768.0f);
}

TEST_F(CaptureReaderTest, AGrowingChunkClosesAfterTwoPollsAtTheSameLengthOnceALaterChunkExists) {
  write_manifest({{0}});
  write_system(0, 16000);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  Seen a = poll(reader, false);
  ASSERT_EQ(a.events.size(), 1u);
  EXPECT_FALSE(a.events[0].end_of_chunk);

  // The file is written anew at 24000 samples with the same ramp, so to the reader it looks like
  // the old file with 8000 samples added.
  write_system(0, 24000);
  write_manifest({{0}, {1}});
  write_system(1, 8000);
  Seen b = poll(reader, false);
  // Chunk 0 grew in this poll: its new samples, no end mark yet.
  ASSERT_GE(b.events.size(), 1u);
  EXPECT_EQ(b.events[0].start, 16000u);
  EXPECT_EQ(b.blocks[0].size(), 8000u);
  EXPECT_FALSE(b.events[0].end_of_chunk);
  // Chunk 1 starts where chunk 0 ends on the session timeline.
  EXPECT_EQ(b.events.back().chunk_index, 1u);
  // 24000 samples at 16 per millisecond is 1500 ms. The offset already counts the samples that
  // chunk 0 gained in this same poll.
  EXPECT_EQ(b.events.back().chunk_offset_ms, 1500u);

  // Chunk 0 now has the same length as in the last poll and chunk 1 follows it, so it closes. The
  // event starts at the file's length because no samples are left to deliver.
  Seen c = poll(reader, false);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_TRUE(c.events[0].end_of_chunk);
  EXPECT_EQ(c.events[0].chunk_index, 0u);
  EXPECT_EQ(c.events[0].start, 24000u);
  EXPECT_TRUE(reader.files()[0].finished);
  EXPECT_FALSE(reader.files()[1].finished);  // the last chunk stays open
}

// The chunk being written is a sealed stream not finished yet: polling it
// four times a second must neither count its length (which opens both of
// its files) nor warn at every poll that the stream is unfinished.
TEST_F(CaptureReaderTest, TheChunkBeingWrittenIsReadWithoutAWarningAtEveryPoll) {
  ::tavik::testing::CapturedLog log;
  write_manifest({{0}});
  write_system(0, 48000, 16000, /*finish=*/false);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  std::size_t samples = 0;
  for (int i = 0; i < 4; ++i) {
    for (const auto& block : poll(reader, false).blocks) samples += block.size();
  }
  // Without this check the log test below would also pass if the reader had read nothing at all.
  EXPECT_GT(samples, 0u);
  EXPECT_FALSE(reader.files()[0].finished);
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find("never finished"), std::string::npos) << record.message;
  }
}

TEST_F(CaptureReaderTest, TheLastChunkClosesOnItsEndTimeOrAtDrain) {
  write_manifest({{0}});
  write_system(0, 1600);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  poll(reader, false);
  // An unchanged length does not close the chunk here: no later chunk exists and the manifest
  // gives no end time.
  EXPECT_TRUE(poll(reader, false).events.empty());
  EXPECT_TRUE(poll(reader, false).events.empty());
  write_manifest({{0, true}});
  Seen ended = poll(reader, false);
  ASSERT_EQ(ended.events.size(), 1u);
  EXPECT_TRUE(ended.events[0].end_of_chunk);

  LiveCaptureReader drained(m_root, CaptureFile::System);
  // The end time is taken out again, so for this new reader only the drain can close the chunk.
  write_manifest({{0}});
  Seen d = poll(drained, true);
  // One drain delivers the samples first and then a separate end mark, which starts at 1600, just
  // past the last sample.
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.blocks[0].size(), 1600u);
  EXPECT_TRUE(d.events[1].end_of_chunk);
  EXPECT_EQ(d.events[1].start, 1600u);
  EXPECT_TRUE(drained.all_finished());
}

TEST_F(CaptureReaderTest, AFiveMinuteChunkPutsTheNextAtThreeHundredSeconds) {
  // The list starts at index 3, and the offset counts the lengths of the listed chunks, not the
  // index. Chunk 3 is 4,800,000 / 16000 = 300 s long, so chunk 4 starts at 300000 ms.
  write_manifest({{3}, {4}});
  write_system(3, 4800000);
  write_system(4, 160);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  const Seen seen = poll(reader, false);
  ASSERT_FALSE(seen.events.empty());
  EXPECT_EQ(seen.events.back().chunk_index, 4u);
  EXPECT_EQ(seen.events.back().chunk_offset_ms, 300000u);
}

TEST_F(CaptureReaderTest, AChunkAtFortyEightKilohertzIsNeverReadAndDrainClosesItEmpty) {
  write_manifest({{0}});
  write_system(0, 48000, 48000);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  // The wrong rate does not fail the poll; it just yields no events. The direct range read further
  // down does report the rate as an error.
  EXPECT_TRUE(poll(reader, false).events.empty());
  const Seen drained = poll(reader, true);
  ASSERT_EQ(drained.events.size(), 1u);
  EXPECT_TRUE(drained.events[0].end_of_chunk);
  // The end mark sits at sample 0 because none of the 48000 samples in the file was delivered.
  EXPECT_EQ(drained.events[0].start, 0u);

  std::vector<float> buffer;
  auto range = read_capture_range(m_root / "chunks/0000/system.wav", 0, 10, buffer);
  ASSERT_FALSE(range.has_value());
  EXPECT_NE(range.error().to_string().find(" is 48000 Hz"), std::string::npos) << range.error().to_string();
}

TEST_F(CaptureReaderTest, AManifestRewrittenAtTheSameSizeAndTimeIsNotParsedAgain) {
  write_manifest({{0}});
  write_system(0, 160);
  // The times are taken before the first poll, so they are the ones the reader sees when it parses
  // the manifest.
  struct stat before {};
  ASSERT_EQ(::stat((m_root / "manifest.json").c_str(), &before), 0);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  poll(reader, false);
  EXPECT_EQ(reader.manifest_parses(), 1u);

  // Same size (index 0 becomes index 5), same time tick.
  write_manifest({{5}});
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts the old modification time back. Without this the rewrite could show a new time and be
  // parsed, and the test would no longer cover the unchanged case.
  ASSERT_EQ(::utimensat(AT_FDCWD, (m_root / "manifest.json").c_str(), times, 0), 0);
  poll(reader, false);
  EXPECT_EQ(reader.manifest_parses(), 1u);
  EXPECT_EQ(reader.files().size(), 1u);

  // Moving the time by one second, with the size still the same, shows that the time alone is
  // enough to cause a new parse.
  const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (m_root / "manifest.json").c_str(), later, 0), 0);
  poll(reader, false);
  EXPECT_EQ(reader.manifest_parses(), 2u);
  // Index 5 is added next to index 0, which stays in the list although the manifest no longer
  // names it.
  EXPECT_EQ(reader.files().size(), 2u);
}

TEST_F(CaptureReaderTest, AManifestUnreadableWhileLockedFailsThePollAndKeepsTheChunks) {
  write_manifest({{0}});
  write_system(0, 160);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  poll(reader, false);
  // The manifest has to change before the failing poll. An unchanged one would not be read again,
  // and the cleared keys would go unnoticed.
  write_manifest({{0}, {1}});
  sealfile::clear_content_keys();
  poll(reader, false, /*expect_ok=*/false);
  EXPECT_EQ(reader.files().size(), 1u);
  ASSERT_TRUE(sealfile::add_content_key(m_profile.content_key()));
  // The manifest has not been written again since the failure, so the failed poll must not have
  // recorded it as already read, or chunk 1 would never appear.
  poll(reader, false);
  EXPECT_EQ(reader.files().size(), 2u);
}

TEST_F(CaptureReaderTest, AManifestNamingAFileOutsideTheFolderIsRefused) {
  // "../x.wav" next to the session folder holds audio: the manifest is
  // refused as a whole and nothing is read.
  write_manifest({{0}}, "../x.wav");
  {
    auto outside = session_store::create_session_audio_file_locked(m_root.parent_path() / "x.wav",
                                                                   sealfile::WavSpec{16000, 1, 16});
    ASSERT_TRUE(outside.has_value());
    // 3200 bytes are 1600 samples, so a reader that followed the path would deliver events during
    // the drain.
    std::vector<std::uint8_t> bytes(3200, 1);
    ASSERT_TRUE(outside->write(bytes).has_value());
    ASSERT_TRUE(std::move(*outside).finish().has_value());
  }
  LiveCaptureReader reader(m_root, CaptureFile::System);
  std::size_t events = 0;
  // Calls the reader directly because poll() does not hand back the error, whose text is checked
  // below.
  auto polled = read_live_capture(reader, true, [&](const CaptureEvent&) { ++events; });
  ASSERT_FALSE(polled.has_value());
  EXPECT_NE(polled.error().to_string().find("inside the session folder"), std::string::npos);
  EXPECT_EQ(events, 0u);
  EXPECT_TRUE(reader.files().empty());
}

TEST_F(CaptureReaderTest, AChunkDroppedFromTheManifestKeepsItsPlaceAndLength) {
  write_manifest({{0}, {1}});
  write_system(0, 16000);
  write_system(1, 160);
  LiveCaptureReader reader(m_root, CaptureFile::System);
  poll(reader, false);
  poll(reader, false);  // chunk 0 closes: its length is cached
  ASSERT_TRUE(reader.files()[0].finished);
  write_manifest({{1}, {2}});
  write_system(2, 160);
  const Seen seen = poll(reader, false);
  ASSERT_EQ(reader.files().size(), 3u);
  ASSERT_FALSE(seen.events.empty());
  EXPECT_EQ(seen.events.back().chunk_index, 2u);
  // Chunk 0 still counts with 16000 samples (1000 ms) and chunk 1 adds 160 samples (10 ms), so
  // chunk 2 starts at 1010 ms.
  EXPECT_EQ(seen.events.back().chunk_offset_ms, 1010u);
}

TEST(CaptureFilePath, MicLiveFileOfAChunk) {
  const fs::path root = "/s";
  struct Case {
    std::uint32_t index;
    const char* path;
  };
  for (const Case c : {Case{7, "/s/chunks/0007/mic_live_aec.wav"}, Case{12345, "/s/chunks/12345/mic_live_aec.wav"},
                       Case{0, "/s/chunks/0000/mic_live_aec.wav"}}) {
    // Only the index is set: the path of this file is built from it and needs no entry in the
    // manifest.
    recording::ChunkManifest chunk;
    chunk.index = c.index;
    EXPECT_EQ(capture_file_path(root, chunk, CaptureFile::MicLiveAec), fs::path(c.path));
  }
  recording::ChunkManifest chunk;
  chunk.system_wav_relative = "chunks\\0001\\system.wav";
  // The leading slash and the \"..\" are dropped, not resolved. Resolving them would lose \"etc\"
  // and give /s/mic.wav instead of /s/etc/mic.wav.
  chunk.mic_wav_relative = "/etc/../mic.wav";
  EXPECT_EQ(capture_file_path(root, chunk, CaptureFile::System), fs::path("/s/chunks/0001/system.wav"));
  EXPECT_EQ(capture_file_path(root, chunk, CaptureFile::Mic), fs::path("/s/etc/mic.wav"));
}

TEST_F(CaptureReaderTest, AClosedGateReadsNothingAndAsksAgainOnlyAfterTwoSeconds) {
  write_manifest({{0}});
  write_system(0, 1600);
  // The test owns the clock, so it can step to either side of the two-second limit without
  // sleeping.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  int asked = 0;
  bool open = false;
  GatedCapture gated(LiveCaptureReader(m_root, CaptureFile::System), [&] {
    ++asked;
    return open;
  }, [&] { return now; });
  std::size_t samples = 0;
  auto count = [&](const SampleBlock& block) { samples += block.samples.size(); };
  ASSERT_TRUE(gated.read(false, count).has_value());
  EXPECT_EQ(asked, 1);
  open = true;
  // The gate would now answer yes, but at 1999 ms the earlier refusal still holds and the function
  // is not asked. One more millisecond reaches the limit.
  now += std::chrono::milliseconds(1999);
  ASSERT_TRUE(gated.read(false, count).has_value());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(samples, 0u);
  now += std::chrono::milliseconds(1);
  ASSERT_TRUE(gated.read(false, count).has_value());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(samples, 1600u);  // nothing was lost while closed
  // A clock that went backwards counts as a recent check.
  open = false;
  now -= std::chrono::seconds(10);
  ASSERT_TRUE(gated.read(false, count).has_value());
  EXPECT_EQ(asked, 2);
  // A drain reads without asking.
  write_system(0, 3200);
  ASSERT_TRUE(gated.read(true, count).has_value());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(samples, 3200u);
}

}  // namespace
}  // namespace tavik::live_names

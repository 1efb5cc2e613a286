// Exporting meeting.opus from a session's chunk files: chunk order, track
// padding, the choice of microphone file with its fallbacks, mono phone
// rooms, sealed sessions, and the failures that leave nothing behind.

#include "tavik/compress/meeting_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tavik/compress/ogg_opus.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::compress {
namespace {

constexpr std::uint32_t RATE = 16000;

// Rounds down to whole samples, so 0.5 s gives 8000. The default amplitude has an RMS of about
// 0.21 (0.3 / √2), well above the 0.02 that `level` checks treat as silence even before levelling.
std::vector<std::int16_t> tone(double seconds, double amplitude = 0.3, double hz = 440.0) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * RATE));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / RATE)));
  }
  return out;
}
std::vector<std::int16_t> silence(double seconds) { return std::vector<std::int16_t>(seconds * RATE, 0); }

// A session folder whose manifest is built in memory beside its files.
struct Session {
  std::filesystem::path folder;
  recording::SessionManifest manifest;

  // Finds the chunk or appends a new one, so the order of first calls is the manifest order.
  // Appending may move the entries: hold the reference only while no new index is added. The tests
  // that keep one use a single chunk.
  recording::ChunkManifest& chunk(std::uint32_t index) {
    for (auto& c : manifest.chunks) {
      if (c.index == index) return c;
    }
    recording::ChunkManifest c;
    c.index = index;
    // Pads the index to four digits: 1 gets three zeros, "0001". The `min` keeps the unsigned
    // subtraction from wrapping for longer numbers, so 12345 gets no zeros.
    const std::string dir = "chunks/" + std::string(4 - std::min<std::size_t>(4, std::to_string(index).size()), '0') +
                            std::to_string(index);
    // Only the names are recorded here; no file exists until `write` makes it. A test leaves a
    // track out by not writing it.
    c.mic_wav_relative = dir + "/mic.wav";
    c.system_wav_relative = dir + "/system.wav";
    manifest.chunks.push_back(c);
    return manifest.chunks.back();
  }
  void write(const std::filesystem::path& relative, const std::vector<std::int16_t>& samples,
             std::uint32_t rate = RATE) {
    std::filesystem::create_directories((folder / relative).parent_path());
    auto written = transcript::write_wav_file(folder / relative, samples, rate);
    // A failed ASSERT returns from this method only, so the calling test is marked failed but runs
    // on.
    ASSERT_TRUE(written) << written.error().to_string();
  }
  DecodedOpus decode() {
    // EXPECT, because gtest's ASSERT returns without a value and so needs a void function.
    auto decoded = decode_ogg_opus(folder / "meeting.opus");
    EXPECT_TRUE(decoded) << decoded.error().to_string();
    return decoded ? *decoded : DecodedOpus{};
  }
};

// RMS of one channel over [from_s, to_s), as a fraction of full scale.
// Levelled speech sits near 0.1; the codec leaves silence below 0.02.
double level(const DecodedOpus& d, int channel, double from_s, double to_s) {
  double sum = 0;
  std::size_t n = 0;
  for (auto i = static_cast<std::size_t>(from_s * RATE); i < static_cast<std::size_t>(to_s * RATE); ++i, ++n) {
    // Samples are interleaved: at 0.1 s in a stereo file, i is 1600 and the left and right values
    // are at 3200 and 3201. The range asked for must lie inside the decoded audio.
    const double s = d.samples[i * d.channels + channel] / 32767.0;
    sum += s * s;
  }
  // The `max` turns an empty range into 0 instead of a division by zero.
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(n, 1)));
}

// Counts direct entries without descending, so the whole chunks/ folder is one. A temporary file
// left beside meeting.opus would raise the count.
std::size_t files_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

class MeetingExport : public ::testing::Test {
 protected:
  // Must stay declared before `session`, whose initializer reads its path.
  tavik::testing::TempDir dir;
  Session session{dir.path(), {}};
};

TEST_F(MeetingExport, LaysChunksEndToEndInIndexOrderAndPadsTheShorterTrack) {
  // Manifest order 3, 1, 2; chunk 2 is silent and its system track longer.
  session.chunk(3);
  session.chunk(1);
  session.chunk(2);
  session.write(session.chunk(1).mic_wav_relative, tone(0.5));
  session.write(session.chunk(2).mic_wav_relative, silence(0.8));
  session.write(session.chunk(2).system_wav_relative, tone(1.0, 0.2, 300));
  session.write(session.chunk(3).mic_wav_relative, tone(1.5));
  auto size = export_meeting_opus(session.folder, session.manifest, 24);
  ASSERT_TRUE(size) << size.error().to_string();
  EXPECT_EQ(*size, std::filesystem::file_size(session.folder / "meeting.opus"));

  const DecodedOpus d = session.decode();
  ASSERT_EQ(d.channels, 2);
  ASSERT_EQ(d.samples.size(), 2u * 3 * RATE);  // 0.5 + 1.0 + 1.5 s
  // The windows keep 0.1 s away from the joins at 0.5 s and 1.5 s, where the codec may smear one
  // chunk into the next. In manifest order, chunk 3 would fill 0 to 1.5 s and the silence check on
  // chunk 2 would fail; without padding, chunk 3 would start at 1.3 s on the left, inside that
  // same window.
  EXPECT_GT(level(d, 0, 0.1, 0.4), 0.05);      // chunk 1
  EXPECT_LT(level(d, 0, 0.6, 1.4), 0.02);      // chunk 2: silent mic, padded to its system track
  EXPECT_GT(level(d, 1, 0.6, 1.4), 0.05);      // its system audio on the right
  EXPECT_GT(level(d, 0, 1.6, 2.9), 0.05);      // chunk 3
  EXPECT_LT(level(d, 1, 1.6, 2.9), 0.02);      // no system file: silence
}

TEST_F(MeetingExport, TakesTheDenoisedThenTheEchoCancelledThenTheRawMicrophone) {
  auto& chunk = session.chunk(1);
  chunk.mic_dn_wav_relative = "chunks/0001/mic_dn.wav";    // recorded but deleted
  chunk.mic_aec_wav_relative = "chunks/0001/mic_aec.wav";  // present
  // The raw file is silent and the echo-cancelled one is a tone, so loudness alone tells which
  // file the export took.
  session.write(chunk.mic_wav_relative, silence(1.0));
  session.write(*chunk.mic_aec_wav_relative, tone(1.0));
  ASSERT_TRUE(export_meeting_opus(session.folder, session.manifest, 24));
  EXPECT_GT(level(session.decode(), 0, 0.1, 0.9), 0.05);

  // With this file gone too, only the silent raw microphone is left, and the second export must
  // turn quiet.
  std::filesystem::remove(session.folder / *chunk.mic_aec_wav_relative);
  ASSERT_TRUE(export_meeting_opus(session.folder, session.manifest, 24));
  EXPECT_LT(level(session.decode(), 0, 0.1, 0.9), 0.02);
}

TEST_F(MeetingExport, PassesOverARecordedFileThatCannotBeReadWithAWarningNotSilence) {
  auto& chunk = session.chunk(1);
  chunk.mic_dn_wav_relative = "chunks/0001/mic_dn.wav";
  session.write(chunk.mic_wav_relative, tone(1.0));
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // export reads it.
  std::ofstream(session.folder / *chunk.mic_dn_wav_relative) << "RIFF but no WAV in it";
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  ASSERT_TRUE(export_meeting_opus(session.folder, session.manifest, 24));
  EXPECT_GT(level(session.decode(), 0, 0.1, 0.9), 0.05);
  const auto records = log.records();
  // The chunk's system file was never written either, so the exact count also shows that an absent
  // track adds no warning.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].message.find("mic_dn.wav cannot be read"), std::string::npos) << records[0].message;
}

TEST_F(MeetingExport, APhoneRoomGivesAMonoFileAndNeverOpensSystemFiles) {
  session.manifest.recording_kind = "phone_room";
  auto& chunk = session.chunk(1);
  session.write(chunk.mic_wav_relative, tone(1.0));
  // Unreadable on purpose: opening it should log a warning as a broken microphone file does, so
  // the empty log below shows it was left alone.
  std::ofstream(session.folder / chunk.system_wav_relative) << "not audio";
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  ASSERT_TRUE(export_meeting_opus(session.folder, session.manifest, 24));
  const DecodedOpus d = session.decode();
  EXPECT_EQ(d.channels, 1);
  EXPECT_EQ(d.samples.size(), RATE);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(MeetingExport, ASessionWithoutReadableAudioFailsAndWritesNothing) {
  session.chunk(1);
  session.chunk(2);
  auto size = export_meeting_opus(session.folder, session.manifest, 24);
  ASSERT_FALSE(size);
  // The folder does exist here; what is absent is every file the two chunks name, and the export
  // reports that with this same text.
  EXPECT_EQ(size.error().to_string(), "session directory not found: " + session.folder.string());
  EXPECT_EQ(files_in(session.folder), 0u);
}

TEST_F(MeetingExport, AnEncoderFailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  auto& chunk = session.chunk(1);
  // The samples are ordinary, but the WAV header says 8000 Hz, which `OggOpusEncoder::create`
  // refuses before it sets up libopus.
  session.write(chunk.mic_wav_relative, tone(1.0, 0.3), 8000);
  std::ofstream(session.folder / "meeting.opus") << "the old file";
  auto size = export_meeting_opus(session.folder, session.manifest, 24);
  ASSERT_FALSE(size);
  EXPECT_NE(size.error().to_string().find("Opus encoder requires 16000 Hz; got 8000 Hz"), std::string::npos);
  std::ifstream old(session.folder / "meeting.opus");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the old file");
  EXPECT_EQ(files_in(session.folder), 2u);  // chunks/ and meeting.opus
}

TEST_F(MeetingExport, ReplacesAnExistingFile) {
  session.write(session.chunk(1).mic_wav_relative, tone(1.0));
  std::ofstream(session.folder / "meeting.opus") << "the old file";
  ASSERT_TRUE(export_meeting_opus(session.folder, session.manifest, 24));
  // Two channels although no system file was written: only a phone room gives mono, so one second
  // is 32000 values.
  EXPECT_EQ(session.decode().samples.size(), 2u * RATE);
  EXPECT_EQ(files_in(session.folder), 2u);
}

TEST(MeetingExportSealed, WritesASealedFileInASealedSession) {
  sealfile::testing::SealedProfile profile;
  Session session{profile.sessions() / "s1", {}};
  std::filesystem::create_directories(session.folder);
  session.write(session.chunk(1).mic_wav_relative, tone(1.0));
  session.write(session.chunk(1).system_wav_relative, tone(1.0, 0.1, 200));
  ASSERT_TRUE(export_meeting_opus(session.folder, session.manifest, 24));
  std::ifstream in(session.folder / "meeting.opus", std::ios::binary);
  std::string magic(4, '\0');
  in.read(magic.data(), 4);
  // A plain Ogg file would begin with "OggS". The buffer starts as four zero bytes, so a missing
  // or short file fails here as well.
  EXPECT_EQ(magic, "TSS1");
  // `decode` takes the same path as for an unsealed session, so the reader has to unseal the file
  // by itself.
  EXPECT_EQ(session.decode().samples.size(), 2u * RATE);
}

}  // namespace
}  // namespace tavik::compress

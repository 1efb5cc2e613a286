/*
 * Seals known byte patterns into session files and reads them back at chosen positions, comparing
 * lengths, bytes and error texts with what was written. The fixture's helper creates mic.wav in
 * session s1, finished or not, and hands its path to a reader. The positioned reader serves sample
 * bytes alone; for sealed audio the audio reader puts a 44-byte WAV header in front of them. A
 * segment holds 16384 plaintext bytes, so the sizes here are chosen around that number.
 */
#include <gtest/gtest.h>

#include <random>

#include "session_support.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::sealfile {
namespace {

class SessionFileReaderTest : public test::SessionProfileTest {
 protected:
  // A sealed chunk file holding the bytes; finished or left unfinished.
  std::filesystem::path sealed_audio(const std::vector<std::uint8_t>& bytes, bool finish,
                                     std::optional<WavSpec> format = WavSpec{16000, 1, 16}) {
    const auto path = session("s1") / "mic.wav";
    auto writer = create_session_audio_file(path, path, format);
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns without a value and this
    // function must return a path.
    EXPECT_TRUE(writer);
    EXPECT_TRUE(writer->write(bytes));
    // Either branch moves from the writer and so uses it up.
    if (finish) {
      EXPECT_TRUE(std::move(*writer).finish());
    } else {
      std::move(*writer).close_unfinished();
    }
    return path;
  }
};

TEST_F(SessionFileReaderTest, RandomOffsetsAcrossSegmentBoundariesMatchThePlaintext) {
  const auto content = test::pattern(3 * 16384 + 5000, 11);
  const auto sealed = sealed_audio(content, true);
  const auto plain = m_profile.path() / "plain.bin";
  test::write_file(plain, content);
  std::mt19937 random(1234);
  // The plain copy goes through the same checks, so both kinds of storage must behave alike at
  // every offset tried.
  for (const auto& path : {sealed, plain}) {
    auto reader = open_session_file_reader(path);
    ASSERT_TRUE(reader) << reader.error().to_string();
    ASSERT_EQ(reader->length(), content.size());
    for (int i = 0; i < 200; ++i) {
      // The offset can lie up to 99 bytes past the end, where a read must succeed with 0 bytes.
      const std::size_t offset = random() % (content.size() + 100);
      // Up to 39999 bytes is more than two segments, so one read_full may have to cross several
      // boundaries.
      const std::size_t want = random() % 40000;
      std::vector<std::uint8_t> out(want);
      reader->set_position(offset);
      auto got = reader->read_full(out);
      ASSERT_TRUE(got);
      // At offset 54000 of the 54152 bytes, a want of 1000 gives 152.
      const std::size_t expected = offset >= content.size() ? 0 : std::min(want, content.size() - offset);
      ASSERT_EQ(*got, expected) << path << " at " << offset;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected),
                             content.begin() + static_cast<std::ptrdiff_t>(std::min(offset, content.size()))));
    }
  }
}

TEST_F(SessionFileReaderTest, OneReadStopsAtTheSegmentBoundary) {
  const auto content = test::pattern(2 * 16384 + 10, 12);
  auto reader = open_session_file_reader(sealed_audio(content, true));
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> out(100000);
  reader->set_position(16000);
  // From 16000 to the boundary at 16384 are 384 bytes. A caller who needs the buffer filled must
  // use read_full.
  EXPECT_EQ(*reader->read(out), 384u);
  EXPECT_EQ(reader->position(), 16384u);
}

TEST_F(SessionFileReaderTest, UnfinishedStreamReadsItsWholeSegments) {
  const auto content = test::pattern(3 * 16384 + 100, 13);
  const auto path = sealed_audio(content, false);
  auto reader = open_session_file_reader(path);
  ASSERT_TRUE(reader);
  // The last 100 bytes never filled a segment, so 49152 of the 49252 bytes remain.
  EXPECT_EQ(reader->length(), 3u * 16384);
  // The whole-file read wants a finished stream.
  auto whole = read_session_file(path);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().to_string(), "sealed data did not authenticate");
}

TEST_F(SessionFileReaderTest, LineFileIsNotAStream) {
  const auto path = session("s1") / "lines.jsonl";
  auto appender = open_line_appender(path);
  ASSERT_TRUE(appender);
  // No line has been appended yet; the file is already known as a line file when it is opened for
  // appending.
  auto reader = open_session_file_reader(path);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().to_string(), "not a stream: " + path.string());
}

TEST_F(SessionFileReaderTest, TornFirstSegmentOpensEmptyWhilePinned) {
  const auto path = sealed_audio(test::pattern(1000, 14), false);
  // An unfinished writer leaves only the header; a torn tail follows it.
  auto bytes = test::read_file(path);
  ASSERT_EQ(bytes.size(), 24u);
  bytes.resize(24 + 100, 0x5a);
  test::write_file(path, bytes);
  const SessionKeyPin pin = pin_session_key(session("s1"));
  // The pin is a local variable held to the end of the test, so both readers open while it exists.
  auto reader = open_session_file_reader(path);
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ(reader->length(), 0u);
  // The format comes back although no sample can be read.
  EXPECT_EQ(reader->wav_spec(), (WavSpec{16000, 1, 16}));
  auto audio = open_session_audio_reader(path);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->length(), 44u);
}

// data_size is plaintext rounded down to whole blocks: 40000 bytes in blocks of 6 give 39996.
struct WavCase {
  WavSpec format;
  std::size_t plaintext;
  std::uint32_t data_size;
  std::uint16_t block_align;
  std::uint32_t byte_rate;
};

class SynthesizedHeader : public SessionFileReaderTest, public ::testing::WithParamInterface<WavCase> {};

TEST_P(SynthesizedHeader, PresentsTheSealedSamplesAsAWavFile) {
  const WavCase& c = GetParam();
  const auto content = test::pattern(c.plaintext, 15);
  auto audio = open_session_audio_reader(sealed_audio(content, true, c.format));
  ASSERT_TRUE(audio) << audio.error().to_string();
  EXPECT_EQ(audio->data_length(), c.data_size);
  // The ten spare bytes would show a file that runs on past its data.
  std::vector<std::uint8_t> all(audio->length() + 10);
  ASSERT_EQ(*audio->read_full(all), 44u + c.data_size);
  auto u32 = [&](std::size_t at) { return std::uint32_t(all[at] | all[at + 1] << 8 | all[at + 2] << 16 | all[at + 3] << 24); };
  EXPECT_EQ(std::string(all.begin(), all.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, so a 44-byte header adds 36.
  EXPECT_EQ(u32(4), c.data_size + 36);
  EXPECT_EQ(u32(28), c.byte_rate);
  EXPECT_EQ(all[32], c.block_align);
  EXPECT_EQ(u32(40), c.data_size);
  EXPECT_TRUE(std::equal(all.begin() + 44, all.begin() + 44 + c.data_size, content.begin()));
  // Reads from inside the header stop at its end.
  audio->set_position(40);
  std::vector<std::uint8_t> some(100);
  EXPECT_EQ(*audio->read(some), 4u);
}

INSTANTIATE_TEST_SUITE_P(Formats, SynthesizedHeader,
                         ::testing::Values(WavCase{{16000, 2, 16}, 10, 8, 4, 64000},
                                           WavCase{{16000, 1, 16}, 0, 0, 2, 32000},
                                           WavCase{{48000, 2, 24}, 40000, 39996, 6, 288000},
                                           WavCase{{16000, 1, 16}, 3 * 16384, 3 * 16384, 2, 32000}));

TEST_F(SessionFileReaderTest, PlainWavReadsAsStoredWithItsDataLength) {
  const auto path = m_profile.path() / "plain.wav";
  const auto samples = test::pattern(1000, 16);
  auto header = wav_header({16000, 1, 16}, 5000);  // claims more than the file holds
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  test::write_file(path, bytes);
  auto audio = open_session_audio_reader(path);
  ASSERT_TRUE(audio);
  // The smaller of the claimed 5000 and the 1000 bytes present counts.
  EXPECT_EQ(audio->data_length(), 1000u);
  EXPECT_EQ(audio->length(), bytes.size());
  auto reader = open_session_file_reader(path);
  ASSERT_TRUE(reader);
  // Position 0 is the first sample here, while the audio reader counts the stored header too, 1044
  // bytes in all.
  EXPECT_EQ(reader->length(), 1000u);
  std::vector<std::uint8_t> out(1000);
  ASSERT_EQ(*reader->read_full(out), 1000u);
  EXPECT_EQ(out, samples);
}

}  // namespace
}  // namespace tavik::sealfile

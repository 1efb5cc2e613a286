// Reading a stretch of chunk audio: plain and sealed files, the formats
// read and refused, short data, and a sealed chunk read from its middle
// against its plain copy.

#include "tavik/voiceprints/wav_range.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::voiceprints {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

using voiceprints_testing::WavShape;

WavShape mono16() { return {}; }
// The values are, in order, channel count, bits per sample, sample rate, format tag and an
// optional data length for the header to declare.
WavShape channels(std::uint16_t count) { return {count, 16, 16000, 1, std::nullopt}; }
WavShape bits(std::uint16_t width, std::uint16_t format = 1) { return {1, width, 16000, format, std::nullopt}; }
WavShape rate(std::uint32_t hz) { return {1, 16, hz, 1, std::nullopt}; }
WavShape declaring(std::uint32_t length) { return {1, 16, 16000, 1, length}; }

Bytes wav(const WavShape& shape, const Bytes& data) { return voiceprints_testing::wav_bytes(shape, data); }
Bytes pcm_bytes(const Samples& samples) { return voiceprints_testing::pcm16_bytes(samples); }

// A recognisable signal: sample i is i mod 30011, offset to both signs.
Samples ramp(std::size_t count) {
  // Values run from -15000 to 15010 and repeat only after 30011 samples, about 1.9 seconds at 16
  // kHz, so a read that starts slightly off gives different samples.
  Samples out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(static_cast<int>(i % 30011) - 15000);
  return out;
}

// Computes the expected samples without the reader, with the same clamping: a start past the end
// gives an empty result, and a count that is too large stops at the last sample.
Samples slice(const Samples& samples, std::size_t from, std::size_t count) {
  from = std::min(from, samples.size());
  count = std::min(count, samples.size() - from);
  return Samples(samples.begin() + static_cast<std::ptrdiff_t>(from),
                 samples.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Plain files go straight into the profile folder, while sealed chunks go into the chunks folder
// of a session, where the reader accepts them.
class WavRange : public ::testing::Test {
 protected:
  WavRange() { fs::create_directories(m_folder / "chunks"); }

  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = m_profile / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // A chunk as the recorder writes it: a sealed stream with its format.
  fs::path sealed_chunk(const std::string& name, const Samples& samples) {
    const fs::path path = m_folder / "chunks" / name;
    auto writer = sealfile::create_session_audio_file(path, path, sealfile::WavSpec{16000, 1, 16});
    EXPECT_TRUE(writer) << writer.error().to_string();
    EXPECT_TRUE(writer->write(pcm_bytes(samples)));
    // finish() is called on an rvalue and uses up the writer, so it has to come after the last
    // write.
    EXPECT_TRUE(std::move(*writer).finish());
    return path;
  }

  // Must stay declared before m_folder, whose initialiser calls sessions() on it; members are
  // initialised in order of declaration.
  sealfile::testing::SealedProfile m_profile;
  fs::path m_folder = m_profile.sessions() / "tavik-54";
};

TEST_F(WavRange, ReadsTheFirstMinuteOfALongerOrShorterFile) {
  const Samples two_minutes = ramp(16000 * 120);
  const fs::path path = write("long.wav", wav(mono16(), pcm_bytes(two_minutes)));
  const auto minute = read_wav_range(path, 0, 60000, 60000);
  ASSERT_TRUE(minute) << minute.error().to_string();
  // 60 seconds at 16000 samples each are 960000 samples, half of the file.
  EXPECT_EQ(*minute, slice(two_minutes, 0, 960000));

  const Samples twenty_seconds = ramp(16000 * 20);
  const fs::path short_path = write("short.wav", wav(mono16(), pcm_bytes(twenty_seconds)));
  // A file shorter than the range gives just its 320000 samples, with neither padding nor an
  // error.
  EXPECT_EQ(read_wav_range(short_path, 0, 60000, 60000).value(), twenty_seconds);
}

TEST_F(WavRange, TakesTheShorterOfLengthAndEnd) {
  const Samples samples = ramp(16000 * 10);
  const fs::path path = write("ten.wav", wav(mono16(), pcm_bytes(samples)));
  // The arguments are start, end and length in milliseconds. The end allows 1500 ms and the length
  // 6000, so 1500 ms are read: 24000 samples from sample 16000. In the next line the length of 500
  // ms is the shorter one and gives 8000.
  EXPECT_EQ(read_wav_range(path, 1000, 2500, 6000).value(), slice(samples, 16000, 24000));
  EXPECT_EQ(read_wav_range(path, 1000, 9000, 500).value(), slice(samples, 16000, 8000));
  EXPECT_EQ(read_wav_range(path, 3000, 3000, 3000).value(), Samples{}) << "end equal to start";
  // Starts at sample 152000 of 160000, so 8000 samples are left of the 168000 asked for.
  EXPECT_EQ(read_wav_range(path, 9500, 20000, 10500).value(), slice(samples, 152000, 8000)) << "cut at the end";
  EXPECT_EQ(read_wav_range(path, 60000, 66000, 6000).value(), Samples{}) << "past the end";
  // Start plus length and start times 16 both exceed 32 bits here, and the answer is still an
  // empty range and not an error.
  EXPECT_EQ(read_wav_range(path, 4294967295u, 4294967295u, 4294967295u).value(), Samples{});
}

TEST_F(WavRange, AveragesTheChannelsTowardZero) {
  const fs::path path = write("stereo.wav", wav(channels(2), pcm_bytes({-3, 0, 3, 4})));
  // The first frame is (-3 + 0) / 2 = -1.5 and becomes -1, where rounding down would give -2. The
  // second is (3 + 4) / 2 = 3.5 and becomes 3.
  EXPECT_EQ(read_wav_range(path, 0, 1000, 1000).value(), (Samples{-1, 3}));
}

TEST_F(WavRange, ReadsEightBitSamplesUnscaled) {
  const fs::path path = write("eight.wav", wav(bits(8), Bytes{0, 128, 255, 200}));
  // Eight-bit WAV samples are unsigned with silence at 128, so 128 is subtracted: 200 becomes 72.
  // The result is not stretched to the 16-bit range.
  EXPECT_EQ(read_wav_range(path, 0, 1000, 1000).value(), (Samples{-128, 0, 127, 72}));
}

TEST_F(WavRange, AHeaderPromisingMoreThanTheFileHoldsReadsWhatIsThere) {
  Bytes data = pcm_bytes(ramp(20000));
  data.push_back(0x7f);  // 40,001 bytes: half a sample at the end
  // The header declares 100000 bytes and the range asks for 32000 samples, but 20000 whole samples
  // are there. Those are returned and the odd last byte is dropped.
  const fs::path path = write("cut.wav", wav(declaring(100000), data));
  const auto samples = read_wav_range(path, 0, 2000, 2000);
  ASSERT_TRUE(samples) << samples.error().to_string();
  EXPECT_EQ(*samples, ramp(20000));
}

TEST_F(WavRange, OtherSampleSizesGiveNoSamples) {
  // The data holds 100 whole samples, so the empty result comes from the sample size and not from
  // a lack of data. It is a successful read, not an error.
  const fs::path wide = write("wide.wav", wav(bits(24), Bytes(300, 7)));
  EXPECT_EQ(read_wav_range(wide, 0, 1000, 1000).value(), Samples{});
  const fs::path floats = write("float.wav", wav(bits(32, 3), Bytes(400, 0)));
  EXPECT_EQ(read_wav_range(floats, 0, 1000, 1000).value(), Samples{});
}

TEST_F(WavRange, AnotherSampleRateIsRefusedEvenForAnEmptyRange) {
  const fs::path path = write("hi.wav", wav(rate(48000), pcm_bytes(ramp(4800))));
  // With an end of 0 there is nothing to read, yet the rate is still refused, so the rate check
  // must come before any early return for an empty range.
  for (const std::uint32_t end : {1000u, 0u}) {
    const auto result = read_wav_range(path, 0, end, 1000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), VoiceprintError::Kind::Decode);
    EXPECT_EQ(result.error().to_string(), "decode: " + path.string() + ": sample rate 48000 != 16000");
  }
}

TEST_F(WavRange, BadFilesAreErrors) {
  const fs::path missing = m_profile / "none.wav";
  EXPECT_EQ(read_wav_range(missing, 0, 10, 10).error().to_string(), "io: No such file or directory (os error 2)");

  // Thirteen bytes are more than the 12 that open a RIFF file, and the error is about the absent
  // tag, not about the length.
  const fs::path text = write("text.wav", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'});
  const auto not_wav = read_wav_range(text, 0, 10, 10);
  ASSERT_FALSE(not_wav);
  EXPECT_EQ(not_wav.error().kind(), VoiceprintError::Kind::Wav);
  EXPECT_EQ(not_wav.error().to_string(), "wav: malformed WAV file: no RIFF tag found");

  // Without channels there is no frame to average or count, so this is an error, unlike the unread
  // sample sizes, which give no samples.
  const fs::path no_channels = write("mute.wav", wav(channels(0), Bytes(8, 0)));
  EXPECT_EQ(read_wav_range(no_channels, 0, 10, 10).error().kind(), VoiceprintError::Kind::Wav);

  // Sealed as separate lines and not as a stream, so it is refused before any WAV parsing, with an
  // error that names the path.
  const fs::path lines = m_folder / "live.jsonl";
  auto appender = sealfile::open_line_appender(lines);
  ASSERT_TRUE(appender);
  ASSERT_TRUE(sealfile::append_sealed_line(*appender, std::string_view("{}")));
  EXPECT_EQ(read_wav_range(lines, 0, 10, 10).error().to_string(), "io: not a stream: " + lines.string());
}

TEST_F(WavRange, ASealedChunkReadFromItsMiddleEqualsItsPlainCopy) {
  // That is 2,400,000 bytes of audio, or about 147 segments.
  const Samples samples = ramp(16000 * 75);  // many 16 KiB segments
  const fs::path sealed = sealed_chunk("mic.wav", samples);
  std::ifstream stored(sealed, std::ios::binary);
  char magic[4] = {};
  stored.read(magic, 4);
  // Shows that the stored file really is sealed; otherwise the loop below could compare two plain
  // files and prove nothing.
  ASSERT_EQ(std::string(magic, 4), "TSS1");
  const fs::path plain = write("mic-copy.wav", wav(mono16(), pcm_bytes(samples)));

  for (const auto& [start_ms, len_ms] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {31337, 6000}, {0, 1}, {74990, 8000}, {12345, 20001}}) {
    // Start 31337 ms is sample 501392, about 1,002,784 bytes in and so inside a segment, not at
    // its edge. Start 74990 leaves only 10 ms, or 160 samples, and the last range runs across many
    // segments.
    const auto from_sealed = read_wav_range(sealed, start_ms, start_ms + len_ms, len_ms);
    const auto from_plain = read_wav_range(plain, start_ms, start_ms + len_ms, len_ms);
    ASSERT_TRUE(from_sealed) << from_sealed.error().to_string();
    ASSERT_TRUE(from_plain) << from_plain.error().to_string();
    EXPECT_EQ(*from_sealed, *from_plain) << start_ms;
    // Comparing with the source as well catches a mistake that both reads would share.
    EXPECT_EQ(*from_sealed, slice(samples, std::size_t{start_ms} * 16, std::size_t{len_ms} * 16)) << start_ms;
  }
}

TEST_F(WavRange, ASealedWavFileWithoutFormatIsParsedWhole) {
  const Samples samples = ramp(16000 * 3);
  const fs::path path = m_folder / "chunks" / "imported.wav";
  // Here the sealed content is a complete WAV file with its own header, while sealed_chunk() seals
  // bare samples and gives the format to the writer.
  ASSERT_TRUE(sealfile::write_session_file(path, std::span<const std::uint8_t>(wav(channels(2),
                                                                                     pcm_bytes(samples)))));
  Samples mono;
  // The 48000 samples are read as 24000 stereo frames, 1.5 seconds, and the division truncates
  // toward zero as the reader does. The range from 500 to 1000 ms is then 8000 frames from frame
  // 8000.
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) mono.push_back(static_cast<std::int16_t>((samples[i] + samples[i + 1]) / 2));
  EXPECT_EQ(read_wav_range(path, 500, 1000, 500).value(), slice(mono, 8000, 8000));
}

TEST_F(WavRange, ASealedChunkOutsideEverySessionIsRefused) {
  const fs::path sealed = sealed_chunk("system.wav", ramp(16000));
  const fs::path outside = m_profile / "system.wav";
  // The copy has the same bytes as the sealed chunk, so only its place outside the sessions folder
  // can cause the refusal.
  fs::copy_file(sealed, outside);
  const auto result = read_wav_range(outside, 0, 100, 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), VoiceprintError::Kind::Io);
  EXPECT_EQ(result.error().to_string(), "io: sealed file outside a session: " + outside.string());
}

}  // namespace
}  // namespace tavik::voiceprints

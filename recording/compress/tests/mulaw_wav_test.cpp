// The telephone-band WAV: μ-law bytes, the mono mix, the halving filter
// and the byte layout of the file.

#include "tavik/compress/mulaw_wav.h"

#include <gtest/gtest.h>

namespace tavik::compress {
namespace {

// The top byte is widened to unsigned before its shift, since a value of 128 or more moved up 24
// bits would not fit in an int. Nothing checks the range, so at + 3 must lie inside b.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) { return {b.begin() + at, b.begin() + at + 4}; }

TEST(LinearToMulaw, EncodesG711WithItsBiasAndClip) {
  // Worked for 1000: the bias gives 1132, whose top bit 10 means segment 3, and 1132 >> 6 leaves
  // step 1, so 0x31 inverts to 0xCE. Magnitudes clip at 32635, so 32767 gives the same byte.
  const std::vector<std::pair<std::int16_t, std::uint8_t>> cases{
      {0, 0xFF}, {-1, 0x7F}, {1000, 0xCE}, {-1000, 0x4E}, {32767, 0x80}, {-32768, 0x00}, {32635, 0x80}, {8, 0xFE}};
  for (const auto& [pcm, law] : cases) EXPECT_EQ(linear_to_mulaw(pcm), law) << pcm;
}

TEST(MulawWav, FiveMonoSamplesMakeASixtyTwoByteFileWithAPadByte) {
  const std::vector<std::int16_t> samples{0, 400, 800, 400, 0};
  const auto wav = mulaw_wav_from_pcm(samples, 1);
  // 58 bytes of headers, 3 of audio and 1 of padding. The RIFF size counts the pad (62 - 8 = 54),
  // the data size does not.
  ASSERT_EQ(wav.size(), 62u);
  EXPECT_EQ(tag(wav, 0), "RIFF");
  EXPECT_EQ(le32(wav, 4), 54u);
  EXPECT_EQ(tag(wav, 8), "WAVE");
  EXPECT_EQ(tag(wav, 12), "fmt ");
  EXPECT_EQ(le32(wav, 16), 18u);
  EXPECT_EQ(le16(wav, 20), 7);      // μ-law
  EXPECT_EQ(le16(wav, 22), 1);      // mono
  EXPECT_EQ(le32(wav, 24), 8000u);  // samples per second
  EXPECT_EQ(le32(wav, 28), 8000u);  // bytes per second
  EXPECT_EQ(le16(wav, 32), 1);
  EXPECT_EQ(le16(wav, 34), 8);
  EXPECT_EQ(le16(wav, 36), 0);
  EXPECT_EQ(tag(wav, 38), "fact");
  EXPECT_EQ(le32(wav, 42), 4u);
  EXPECT_EQ(le32(wav, 46), 3u);
  EXPECT_EQ(tag(wav, 50), "data");
  EXPECT_EQ(le32(wav, 54), 3u);
  // (0+0+400)/4, (400+1600+400)/4, (400+0+0)/4
  EXPECT_EQ(wav[58], linear_to_mulaw(100));
  EXPECT_EQ(wav[59], linear_to_mulaw(600));
  EXPECT_EQ(wav[60], linear_to_mulaw(100));
  EXPECT_EQ(wav[61], 0xFF);
}

TEST(MulawWav, MixesChannelsByTheirTruncatedMeanBeforeHalving) {
  // Stereo pairs (3, -6), (10, 11) and a lone trailing 7: means -1, 10, 7.
  const std::vector<std::int16_t> samples{3, -6, 10, 11, 7};
  const auto wav = mulaw_wav_from_pcm(samples, 2);
  ASSERT_EQ(le32(wav, 54), 2u);
  EXPECT_EQ(wav.size(), 58u + 2u);
  // At either end the missing neighbour is the end mean repeated: (-1 - 2 + 10) / 4 = 1 here, (10
  // + 14 + 7) / 4 = 7 below.
  EXPECT_EQ(wav[58], linear_to_mulaw((-1 - 2 + 10) / 4));
  EXPECT_EQ(wav[59], linear_to_mulaw((10 + 14 + 7) / 4));
}

TEST(MulawWav, AnEmptyInputIsAValidEmptyFile) {
  // Zero channels must be accepted here, although a mean over them would divide by zero.
  const auto wav = mulaw_wav_from_pcm({}, 0);
  ASSERT_EQ(wav.size(), 58u);
  EXPECT_EQ(le32(wav, 4), 50u);
  EXPECT_EQ(le32(wav, 54), 0u);
}

}  // namespace
}  // namespace tavik::compress

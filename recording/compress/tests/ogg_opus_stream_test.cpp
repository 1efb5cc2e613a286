// The Ogg-Opus stream in memory: page and granule layout, the round trip
// to the sample, the bitrate choice and the reader's refusals.

#include "ogg_opus_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <ogg/ogg.h>

#include "ogg_test_pages.h"
#include "opus_test_signals.h"

namespace tavik::compress {
namespace {

struct PageInfo {
  std::int64_t granule;
  bool bos;
  bool eos;
  bool continued;
  int packets_ending;
  int segments;
  long sequence;
  int serial;
};

std::vector<PageInfo> pages_of(std::span<const std::uint8_t> bytes) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  std::vector<PageInfo> out;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    out.push_back({ogg_page_granulepos(&page), ogg_page_bos(&page) != 0, ogg_page_eos(&page) != 0,
                   ogg_page_continued(&page) != 0, ogg_page_packets(&page), page.header[26], ogg_page_pageno(&page),
                   ogg_page_serialno(&page)});
  }
  ogg_sync_clear(&sync);
  return out;
}

TEST(OggOpusStream, HeadersStandAloneOnTheirPagesAndThePreSkipIsTheEncodersLookahead) {
  const auto samples = speech_like(1000);
  auto encoder = OggOpusEncoder::create(samples, 1, OPUS_SAMPLE_RATE_HZ, 24);
  ASSERT_TRUE(encoder);
  const std::uint32_t lookahead = encoder->lookahead_samples();
  EXPECT_GT(lookahead, 0u);
  const auto bytes = encode(samples, 1);
  const auto pages = pages_of(bytes);
  ASSERT_GE(pages.size(), 3u);
  EXPECT_TRUE(pages[0].bos);
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[0].packets_ending, 1);
  EXPECT_EQ(pages[1].granule, 0);
  EXPECT_EQ(pages[1].packets_ending, 1);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].sequence, static_cast<long>(i));
    EXPECT_EQ(pages[i].serial, 77);
  }
  EXPECT_TRUE(pages.back().eos);

  // OpusHead: version 1, 1 channel, pre-skip 3 × lookahead, 16000 Hz, gain 0, family 0.
  const std::uint8_t* head = bytes.data() + 27 + pages[0].segments;
  EXPECT_EQ(std::memcmp(head, "OpusHead", 8), 0);
  EXPECT_EQ(head[8], 1);
  EXPECT_EQ(head[9], 1);
  EXPECT_EQ(head[10] | (head[11] << 8), static_cast<int>(3 * lookahead));
  EXPECT_EQ(head[12] | (head[13] << 8) | (head[14] << 16) | (head[15] << 24), 16000);
  EXPECT_EQ(head[16] | head[17] | head[18], 0);
}

struct GranuleCase {
  std::size_t values;
  std::uint8_t channels;
};

class Granules : public ::testing::TestWithParam<GranuleCase> {};

TEST_P(Granules, CountTwentyMillisecondsPerPacketAndEndExactlyAtTheInputPlusThePreSkip) {
  const auto [values, channels] = GetParam();
  const auto samples = speech_like(values);
  auto encoder = OggOpusEncoder::create(samples, channels, OPUS_SAMPLE_RATE_HZ, 24);
  ASSERT_TRUE(encoder);
  const std::uint64_t lookahead = encoder->lookahead_samples();
  const std::uint64_t per_channel = (values + channels - 1) / channels;
  const auto pages = pages_of(encode(samples, channels));
  // Short inputs fit on one audio page, whose granule is the last packet's.
  ASSERT_EQ(pages.size(), 3u);
  const std::uint64_t packets = (per_channel + lookahead + 319) / 320;
  EXPECT_EQ(pages[2].packets_ending, static_cast<int>(packets));
  EXPECT_EQ(pages[2].granule, static_cast<std::int64_t>(3 * lookahead + 3 * per_channel));
  EXPECT_LE(pages[2].granule, static_cast<std::int64_t>(960 * packets));
  EXPECT_TRUE(pages[2].eos);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Granules,
                         ::testing::Values(GranuleCase{1000, 1}, GranuleCase{320, 1}, GranuleCase{641, 2},
                                           GranuleCase{1, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.values) + "_values_" + std::to_string(info.param.channels) +
                                  "ch";
                         });

TEST(OggOpusStream, AudioPagesHoldOneSecondOfPackets) {
  // 30 s of audio: 1501 packets of one lacing value each at 24 kbps.
  const auto samples = speech_like(30 * 16000);
  const auto pages = pages_of(encode(samples, 1));
  ASSERT_EQ(pages.size(), 2u + 31u);
  for (std::size_t i = 2; i + 1 < pages.size(); ++i) {
    EXPECT_EQ(pages[i].packets_ending, 50) << "page " << i;
    EXPECT_EQ(pages[i].granule, static_cast<std::int64_t>(48000 * (i - 1))) << "page " << i;
    EXPECT_FALSE(pages[i].eos);
  }
  EXPECT_EQ(pages.back().packets_ending, 1);
  EXPECT_TRUE(pages.back().eos);
}

class RoundTrip : public ::testing::TestWithParam<GranuleCase> {};

TEST_P(RoundTrip, KeepsTheLengthAndLinesUpWithTheSourceToTheSample) {
  const auto [values, channels] = GetParam();
  const auto samples = speech_like(values, channels);
  auto decoded = decode_ogg_opus_bytes(encode(samples, channels));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->channels, channels);
  const std::size_t per_channel = (values + channels - 1) / channels;
  ASSERT_EQ(decoded->samples.size(), per_channel * channels);
  for (std::uint8_t c = 0; c < channels; ++c) {
    EXPECT_EQ(best_lag(samples, decoded->samples, channels, c, 40), 0) << "channel " << int{c};
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip,
                         ::testing::Values(GranuleCase{1000, 1}, GranuleCase{320, 1}, GranuleCase{641, 2},
                                           GranuleCase{48000, 1}, GranuleCase{96000, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.values) + "_values_" + std::to_string(info.param.channels) +
                                  "ch";
                         });

TEST(OggOpusStream, AnOddStereoInputCountsItsLastValueAsAWholeSample) {
  const auto samples = speech_like(641, 2);
  auto decoded = decode_ogg_opus_bytes(encode(samples, 2));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->samples.size(), 642u);
}

TEST(NearestOpusBitrate, PicksTheNearestSupportedRateAndTheLowerOnATie) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases{{0, 16},  {18, 16}, {19, 20}, {22, 20}, {24, 24},
                                                                   {28, 24}, {40, 32}, {41, 48}, {100, 48}};
  for (const auto& [asked, chosen] : cases) EXPECT_EQ(nearest_opus_bitrate_kbps(asked), chosen) << asked;
}

TEST(OggOpusEncoder, RefusesEmptyInputAndOtherRatesWithTheirTexts) {
  const std::vector<std::int16_t> none;
  const auto some = speech_like(100);
  auto empty = OggOpusEncoder::create(none, 1, 16000, 24);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "no audio samples to encode");
  auto wrong_rate = OggOpusEncoder::create(some, 1, 48000, 24);
  ASSERT_FALSE(wrong_rate);
  EXPECT_EQ(wrong_rate.error().to_string(), "Opus encoder requires 16000 Hz; got 48000 Hz");
}

TEST(OggOpusEncoder, ReportsAFailingSinkWithTheStepItHappenedIn) {
  const auto samples = speech_like(1000);
  auto encoder = OggOpusEncoder::create(samples, 1, 16000, 24);
  ASSERT_TRUE(encoder);
  int pages = 0;
  auto done = encoder->write(5, [&](std::span<const std::uint8_t>) -> base::IoResult<void> {
    if (++pages == 2) return std::unexpected(base::IoError::from_os(ENOSPC));
    return {};
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string().rfind("ogg tags: ", 0), 0u) << done.error().to_string();
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DecodeOggOpusBytes, RefusesStreamsThatAreNotOggOpusWithTheirTexts) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const std::vector<Case> cases{
      {"nothing", {}, "empty opus stream"},
      {"not ogg", bytes_of("this is plain text, not a stream"), "empty opus stream"},
      {"tags first", ogg_of_packets({bytes_of("OpusTags\x05\0\0\0Tavik\0\0\0\0")}, 9, true), "not an Ogg-Opus stream"},
      {"short head", ogg_of_packets({bytes_of("OpusHead\x01")}, 9, true), "not an Ogg-Opus stream"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_ogg_opus_bytes(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().to_string(), c.error) << c.name;
  }
}

// The stream with byte `at` of its head packet set to `value` and the
// head page's checksum made good again.
void patch_head(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint8_t value) {
  const std::size_t head = 27 + bytes[26];
  bytes[head + at] = value;
  ogg_page page{bytes.data(), 27 + bytes[26], bytes.data() + head, 19};
  ogg_page_checksum_set(&page);
}

TEST(DecodeOggOpusBytes, AHeaderChannelCountOfZeroDecodesAsMono) {
  auto bytes = encode(speech_like(640), 1);
  patch_head(bytes, 9, 0);
  auto decoded = decode_ogg_opus_bytes(bytes);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->channels, 1);
  EXPECT_EQ(decoded->samples.size(), 640u);
}

TEST(DecodeOggOpusBytes, AStreamWithAPageCutOutIsAnError) {
  const auto bytes = encode(speech_like(30 * 16000), 1);
  const auto pages = pages_of(bytes);
  ASSERT_GT(pages.size(), 4u);
  // Drop the third audio page: find page boundaries by their capture pattern.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, "OggS", 4) == 0) starts.push_back(i);
  }
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(starts[3]));
  cut.insert(cut.end(), bytes.begin() + static_cast<std::ptrdiff_t>(starts[4]), bytes.end());
  auto decoded = decode_ogg_opus_bytes(cut);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string().rfind("ogg read: ", 0), 0u) << decoded.error().to_string();
}

TEST(DecodeOggOpusBytes, AStreamWrittenWithoutAPreSkipKeepsEveryDecodedSampleUpToItsLastGranule) {
  // The older form: pre-skip 0 and a last granule of 3 × the input.
  auto bytes = encode(speech_like(1000), 1);
  patch_head(bytes, 10, 0);
  patch_head(bytes, 11, 0);
  auto decoded = decode_ogg_opus_bytes(bytes);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  // The last granule still says pre-skip + 3000, all of it now kept as audio.
  auto encoder = OggOpusEncoder::create(speech_like(1000), 1, 16000, 24);
  EXPECT_EQ(decoded->samples.size(), 1000u + encoder->lookahead_samples());
}

// The head's output gain (Q7.8 dB) is applied as RFC 7845 asks of a
// player: +6.02 dB doubles every sample, -6.02 dB halves it.
TEST(DecodeOggOpusBytes, TheHeadsOutputGainScalesTheSamples) {
  const auto bytes = encode(speech_like(3 * 320 * 2), 2);
  const auto plain = decode_ogg_opus_bytes(bytes);
  ASSERT_TRUE(plain) << plain.error().to_string();
  struct Case {
    std::int16_t gain_q8;
    double factor;
  };
  for (const Case c : {Case{1541, 2.0}, Case{-1541, 0.5}}) {
    SCOPED_TRACE(c.gain_q8);
    auto gained_bytes = bytes;
    const auto gain = static_cast<std::uint16_t>(c.gain_q8);
    patch_head(gained_bytes, 16, static_cast<std::uint8_t>(gain & 0xFF));
    patch_head(gained_bytes, 17, static_cast<std::uint8_t>(gain >> 8));
    const auto gained = decode_ogg_opus_bytes(gained_bytes);
    ASSERT_TRUE(gained) << gained.error().to_string();
    ASSERT_EQ(gained->samples.size(), plain->samples.size());
    double loudest = 0;
    for (std::size_t i = 0; i < plain->samples.size(); ++i) {
      const double expected = c.factor * plain->samples[i];
      loudest = std::max(loudest, std::fabs(expected));
      ASSERT_NEAR(gained->samples[i], expected, 2.0) << "sample " << i;
    }
    EXPECT_GT(loudest, 1000.0) << "the samples are not silence";
  }
}

// A head of another channel mapping family carries a mapping table that a
// plain decoder would misread, even for one or two channels: refused.
TEST(DecodeOggOpusBytes, ChannelMappingFamiliesOtherThanZeroAreRefused) {
  for (const std::uint8_t channels : {1, 2}) {
    for (const std::uint8_t family : {1, 2, 255}) {
      auto bytes = encode(speech_like(640 * channels, channels), channels);
      patch_head(bytes, 18, family);
      const auto decoded = decode_ogg_opus_bytes(bytes);
      ASSERT_FALSE(decoded) << int{channels} << " channels, family " << int{family};
      EXPECT_EQ(decoded.error().to_string(),
                "opus decoder: channel mapping family " + std::to_string(family) + " is not supported");
    }
  }
}

// A valid Opus packet of exactly `bytes` bytes: code 3 (a frame count
// byte) with one empty 20 ms frame and the rest padding, which RFC 6716
// lets a packet carry.
std::vector<std::uint8_t> padded_packet(std::size_t bytes) {
  std::vector<std::uint8_t> packet{(1 << 3) | 3, 0x41};  // the padding flag, one frame
  std::size_t padding = 0;
  // Each length byte of 255 adds 254 bytes of padding and one more length
  // byte; the last adds its own value.
  while (packet.size() + 1 + padding + 255 <= bytes) {
    packet.push_back(255);
    padding += 254;
  }
  const std::size_t last = bytes - packet.size() - 1 - padding;
  packet.push_back(static_cast<std::uint8_t>(last));
  packet.resize(bytes, 0);
  return packet;
}

// A packet whose pages are still coming is held by libogg. The reader
// holds one up to RFC 7845's bound on audio packets, 61,440 bytes, and
// refuses it past that, however the packet would end: a packet of exactly
// the bound (held as 240 lacing values of 255 before its end) decodes, 241
// values held is refused, and so is a packet held at a whole page of them.
TEST(OggOpusDecoder, AnAudioPacketIsHeldUpToTheBoundOfRfc7845AndRefusedPastIt) {
  ASSERT_EQ(padded_packet(61'440).size(), 61'440u);
  struct Case {
    const char* name;
    std::size_t packet_bytes;
    std::size_t first_page_values;
    bool refused;
  };
  const std::vector<Case> cases{
      {"61,440 bytes, 61,200 held", 61'440, 240, false},
      {"61,455 bytes held", 61'600, 241, true},
      {"a whole page of 65,025 bytes held", 70'000, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandMadePages pages;
    pages.packet_over_two_pages(padded_packet(c.packet_bytes), c.first_page_values,
                                HandMadePages::PRE_SKIP + FRAME_GRANULE);
    const auto decoded = decode_ogg_opus_bytes(pages.bytes());
    if (c.refused) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().to_string(), "ogg read: a packet runs past 61440 bytes");
    } else {
      ASSERT_TRUE(decoded) << decoded.error().to_string();
      EXPECT_EQ(decoded->samples.size(), 320u - HandMadePages::PRE_SKIP / 3);
    }
  }
}

struct DecodedWithWork {
  std::vector<std::int16_t> samples;
  std::uint64_t most_held_bytes = 0;
};

DecodedWithWork decode_counting_work(std::span<const std::uint8_t> bytes) {
  DecodedWithWork out;
  const OpusSampleSink collect = [&out](std::uint8_t, std::span<const std::int16_t> samples) -> base::IoResult<void> {
    out.samples.insert(out.samples.end(), samples.begin(), samples.end());
    return {};
  };
  OggOpusDecoder decoder;
  // Fed a page's worth at a time, as an import streams a file.
  for (std::size_t at = 0; at < bytes.size(); at += 4096) {
    const auto fed = decoder.feed(bytes.subspan(at, std::min<std::size_t>(4096, bytes.size() - at)), collect);
    EXPECT_TRUE(fed) << fed.error().to_string();
  }
  const auto done = decoder.finish(collect);
  EXPECT_TRUE(done) << done.error().to_string();
  out.most_held_bytes = decoder.most_held_bytes();
  return out;
}

// A stream of one 20 ms packet a page whose granule positions lag its
// audio by `lag_pages` packets, the last page's exact: the reader holds
// the lag and releases a packet a page, and what it held took the room of
// the lag and at most two blocks of 64 KiB more (the partly filled ones at
// either end), however far the positions lag; the honest stream's, one
// block.
TEST(OggOpusDecoder, AStreamWhoseGranulesLagItsAudioCostsNoMoreThanItsSamples) {
  constexpr int PAGES = 3000;  // a minute
  constexpr std::uint64_t BLOCK_BYTES = 64 << 10;
  const auto stream = [](int lag_pages) {
    HandMadePages pages;
    for (int k = 1; k <= PAGES; ++k) {
      const int vouched = k == PAGES ? k : std::max(0, k - lag_pages);
      pages.page(k == PAGES ? 0x04 : 0, HandMadePages::PRE_SKIP + vouched * FRAME_GRANULE, {1}, EMPTY_FRAME);
    }
    return pages.bytes();
  };
  const DecodedWithWork honest = decode_counting_work(stream(0));
  ASSERT_EQ(honest.samples.size(), static_cast<std::size_t>(PAGES) * 320 - HandMadePages::PRE_SKIP / 3);
  EXPECT_EQ(honest.most_held_bytes, BLOCK_BYTES);
  for (const int lag_pages : {50 * 20, 50 * 50}) {
    SCOPED_TRACE(std::to_string(lag_pages / 50) + " s of lag");
    const DecodedWithWork lagging = decode_counting_work(stream(lag_pages));
    EXPECT_EQ(lagging.samples, honest.samples);
    const std::uint64_t lag_bytes = static_cast<std::uint64_t>(lag_pages) * 320 * sizeof(std::int16_t);
    EXPECT_LE(lagging.most_held_bytes, lag_bytes + 2 * BLOCK_BYTES);
    EXPECT_GE(lagging.most_held_bytes, lag_bytes);
  }
}

}  // namespace
}  // namespace tavik::compress

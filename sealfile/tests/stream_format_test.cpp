/*
 * Pins the stored layout of a sealed stream from its parts up to the whole. The header is built
 * and parsed on its own, then single segments are sealed and opened under a changed index or final
 * flag, and last a two-segment stream is rebuilt by hand with the bare cipher and compared byte
 * for byte. Where stored bytes are compared, a counting random source stands in for real
 * randomness, since stream id and nonces are drawn from it.
 */
#include <gtest/gtest.h>

#include "../../crypto/tests/hex.h"
#include "support.h"
#include "tavik/crypto/aead.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/sealfile/stream_format.h"
#include "tavik/sealfile/stream_memory.h"

namespace tavik::sealfile {
namespace {

using crypto::test::hex;
using crypto::test::unhex;
using test::bytes_of;
using test::counting_source;
using test::key_of;

TEST(StreamHeaderTest, WavHeaderLayoutIsBigEndianAndRoundTrips) {
  const StreamId id = {1, 2, 3, 4, 5, 6, 7};
  const WavSpec format{.sample_rate = 16000, .channels = 2, .bits_per_sample = 16};
  const StreamHeader header = build_stream_header(format, id);
  // The 24 bytes are magic (4), version (1), kind (1), stream id (7), sample rate (4), channels
  // (2), bits per sample (2) and reserved zeros (3). 16000 is 0x3e80, stored high byte first.
  EXPECT_EQ(hex(header), "5453533101" "01" "01020304050607" "00003e80" "0002" "0010" "000000");
  auto parsed = parse_stream_header(header);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->value(), format);

  const StreamHeader plain_header = build_stream_header(std::nullopt, id);
  // Without a WAV spec the kind byte is 0 and the parameter bytes stay zero.
  EXPECT_EQ(hex(plain_header), "5453533101" "00" "01020304050607" "00000000" "0000" "0000" "000000");
  auto parsed_plain = parse_stream_header(plain_header);
  ASSERT_TRUE(parsed_plain.has_value());
  // Two layers: the outer value says the header parsed, the inner optional is empty because the
  // stream is not audio.
  EXPECT_FALSE(parsed_plain->has_value());
}

// One byte to overwrite in an otherwise valid header, and the full error text that must result.
// The name becomes part of the test's name, so it has to stay alphanumeric.
struct BadHeader {
  const char* name;
  std::size_t offset;
  std::uint8_t value;
  const char* shown;
};

class BadHeaders : public ::testing::TestWithParam<BadHeader> {};

TEST_P(BadHeaders, AreRefusedWithTheirFormatText) {
  StreamHeader header = build_stream_header(std::nullopt, random_stream_id());
  header[GetParam().offset] = GetParam().value;
  auto parsed = parse_stream_header(header);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind(), SealError::Kind::Format);
  EXPECT_EQ(parsed.error().to_string(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    StreamHeader, BadHeaders,
    ::testing::Values(BadHeader{"magic", 0, 'X', "not a sealed file: no stream magic"},
                      BadHeader{"version", 4, 2, "not a sealed file: stream version 2"},
                      BadHeader{"kind", 5, 7, "not a sealed file: stream kind 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Everything is zero but version and kind, so all three checks would fail; the magic has to be
// judged first. format_text() gives the reason without the "not a sealed file: " that to_string()
// puts before it.
TEST(StreamHeaderTest, WrongMagicIsReportedEvenWhenVersionAndKindAreWrongToo) {
  StreamHeader header{};
  header[4] = 9;
  header[5] = 9;
  auto parsed = parse_stream_header(header);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().format_text(), "no stream magic");
}

TEST(StreamHeaderTest, ReadersIgnoreStreamIdReservedAndKindZeroParameterBytes) {
  StreamHeader header = build_stream_header(std::nullopt, random_stream_id());
  // Bytes 13 to 23 are the WAV parameters and the reserved bytes. Parsing skips them for kind 0,
  // yet the whole header is part of each segment's associated data, so changing them in a stored
  // stream still stops its segments from opening.
  for (std::size_t i = 13; i < header.size(); ++i) header[i] = 0xee;
  EXPECT_TRUE(parse_stream_header(header).has_value());
}

TEST(SegmentTest, IndexBeyondThirtyTwoBitsIsRefused) {
  const StreamHeader header = build_stream_header(std::nullopt, random_stream_id());
  StreamKey key = new_stream_key(key_of(1), bytes_of("a.json"), header);
  // Indexes count from 0, so MAX_SEGMENT_COUNT itself is the first one refused and one less is the
  // last that seals. The index takes four bytes in the associated data, and a larger one would
  // wrap onto an index already used.
  auto sealed = seal_segment(key, MAX_SEGMENT_COUNT, false, bytes_of("x"));
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().to_string(), "sealed stream exceeds its segment count");
  auto ok = seal_segment(key, MAX_SEGMENT_COUNT - 1, true, bytes_of("x"));
  ASSERT_TRUE(ok.has_value());
  // 12 bytes of nonce, 1 of ciphertext and 16 of tag.
  EXPECT_EQ(ok->size(), 29u);
  EXPECT_TRUE(open_segment(key, MAX_SEGMENT_COUNT - 1, true, *ok).has_value());
  // Index and final flag are authenticated but not stored with the segment. The reader supplies
  // them, so a segment that was moved, or a stream cut short at a segment end, fails to open.
  EXPECT_FALSE(open_segment(key, MAX_SEGMENT_COUNT - 1, false, *ok).has_value());
  EXPECT_FALSE(open_segment(key, 0, true, *ok).has_value());
}

TEST(SegmentTest, ShortStoredSegmentDoesNotOpen) {
  const StreamHeader header = build_stream_header(std::nullopt, random_stream_id());
  StreamKey key = new_stream_key(key_of(1), {}, header);
  // Nonce and tag alone take 28 bytes, so 27 cannot hold even an empty segment. The error is the
  // same kind as for a segment that was tampered with.
  const std::vector<std::uint8_t> short_segment(27, 0);
  auto opened = open_segment(key, 0, true, short_segment);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), SealError::Kind::Auth);
}

// The stored bytes are rebuilt here from the format's definition with the
// cipher alone, so a change of layout, associated data or segmenting fails.
TEST(SealStreamVectorTest, StoredBytesFollowTheFormatExactly) {
  const crypto::Key32 key = key_of(3);
  const std::string context = "chunks/0001/mic.wav";
  // Just over one segment, which gives a full segment that is not final and a final one of 10
  // bytes.
  const std::vector<std::uint8_t> plaintext = test::pattern(SEGMENT_PLAINTEXT_BYTES + 10);
  SealedBytes stored;
  {
    auto fixed = counting_source();
    stored = seal_stream(key, bytes_of(context), plaintext);
  }
  // Two segments cost 28 bytes each on top of the plaintext, and the header 24.
  ASSERT_EQ(stored.size(), 16384u + 10 + 28 * 2 + 24);

  // Header: magic, version 1, kind 0, stream id = the first 7 random bytes.
  std::vector<std::uint8_t> expected = unhex("5453533101" "00" "00010203040506" "0000000000000000000000");
  crypto::Aes256Gcm gcm(key.bytes());
  // The stream id took random bytes 0 to 6, so the first nonce is 7 to 18 and the second 19 to 30.
  std::uint8_t next = 7;
  auto segment = [&](std::span<const std::uint8_t> part, std::uint32_t index, bool final) {
    std::array<std::uint8_t, 12> nonce;
    for (auto& b : nonce) b = next++;
    // The associated data is header, context, big-endian index and final flag: 24 + 19 + 4 + 1 =
    // 48 bytes here. `expected` grows with each call but its first 24 bytes remain the header.
    std::vector<std::uint8_t> aad(expected.begin(), expected.begin() + 24);
    aad.insert(aad.end(), context.begin(), context.end());
    aad.insert(aad.end(), {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                           static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)});
    aad.push_back(final ? 1 : 0);
    std::vector<std::uint8_t> sealed(part.size() + 16);
    gcm.seal(nonce, aad, part, sealed);
    expected.insert(expected.end(), nonce.begin(), nonce.end());
    expected.insert(expected.end(), sealed.begin(), sealed.end());
  };
  // The calls must stay in stream order, because each one takes the next nonce and appends to
  // `expected`.
  segment(std::span(plaintext).first(SEGMENT_PLAINTEXT_BYTES), 0, false);
  segment(std::span(plaintext).subspan(SEGMENT_PLAINTEXT_BYTES), 1, true);
  EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), expected);
}

TEST(SealStreamVectorTest, FixedKeyAndRandomSourceGiveAPinnedDigest) {
  SealedBytes stored;
  {
    auto fixed = counting_source();
    stored = seal_stream(key_of(9), bytes_of("transcript.json"), bytes_of("{\"chunks\":[]}"));
  }
  // 13 bytes of plaintext, a 24-byte header and one segment's 28 bytes of nonce and tag.
  EXPECT_EQ(stored.size(), 13u + 52);
  EXPECT_EQ(hex(crypto::sha256(stored)), "7ac36d08709305428dc6ed8b9e754620acaab392ec97719028eedd419537b6d3");
}

}  // namespace
}  // namespace tavik::sealfile

/*
 * Checks sealing and opening of streams held in memory: bytes are sealed, then cut, altered or
 * reordered, and read back. Two ways of reading follow different rules. Reading a whole stream
 * demands its final segment, while open_stream also accepts a stream that stops after complete
 * segments and reports how far it got. A stream is a 24-byte header and then segments of up to
 * 16384 plaintext bytes, each stored with 28 bytes more, so a full one takes 16412. The offsets in
 * the tests are built from these numbers and must change with them.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/sealfile/stream_open.h"

namespace tavik::sealfile {
namespace {

using test::bytes_of;
using test::key_of;
using test::pattern;
using test::plain;

constexpr std::string_view CONTEXT = "transcript.json";

// Reads the stream both ways, copied out and opened in place, and checks
// that they agree; returns the copied result.
SealResult<crypto::SecretBytes> read_with(const crypto::Key32& key, std::span<const std::uint8_t> stored,
                                          std::string_view context = CONTEXT) {
  const std::vector<crypto::Key32> keys = {key};
  auto copied = read_sealed_stream(keys, bytes_of(context), stored);
  // The in-place reader works inside the buffer it is given, so it gets a copy; callers keep using
  // the bytes behind `stored` afterwards.
  auto in_place =
      open_sealed_stream_in_place(keys, bytes_of(context), crypto::SecretBytes(stored.begin(), stored.end()));
  EXPECT_EQ(copied.has_value(), in_place.has_value());
  if (copied && in_place) {
    EXPECT_EQ(plain(*copied), plain(*in_place));
  } else if (!copied && !in_place) {
    // Comparing the text, not just the kind, holds both readers to the same wording for a failure.
    EXPECT_EQ(copied.error().to_string(), in_place.error().to_string());
  }
  return copied;
}

class RoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTrip, SealedSizeIsExactAndReadsBack) {
  const std::size_t n = GetParam();
  const auto plaintext = pattern(n, static_cast<std::uint32_t>(n));
  const auto stored = seal_stream(key_of(1), bytes_of(CONTEXT), plaintext);
  // Each full segment adds 28 bytes, and the 52 is the header plus the final segment's own 28. For
  // n = 16385 that gives 16385 + 28 + 52 = 16465, which is 24 + 16412 + 29.
  EXPECT_EQ(stored.size(), n + 28 * (n / 16384) + 52);
  auto back = read_with(key_of(1), stored);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(plain(*back), plaintext);

  auto opened = open_stream(std::span<const std::uint8_t>(stored), key_of(1), bytes_of(CONTEXT));
  ASSERT_TRUE(opened.has_value());
  // A length that is an exact multiple still gets a separate final segment: 16384 bytes give
  // final_index 1 and an empty final plaintext. That plaintext is present, which is what tells a
  // finished stream from an unfinished one.
  EXPECT_EQ(opened->final_index, n / 16384);
  ASSERT_TRUE(opened->final_plaintext.has_value());
  EXPECT_EQ(opened->length(), n);
}

// The sizes sit on and around the segment boundary, where an off-by-one in the split would show,
// plus an empty stream and one of several segments.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::Values(0, 1, 16383, 16384, 16385, 32768, 5 * 16384 + 77));

TEST(SealStreamTest, DocumentedStoredSizes) {
  // From 16383 to 16384 bytes the stored size grows by 29: one byte of data and the 28 of a new,
  // empty final segment.
  const struct {
    std::size_t plaintext;
    std::size_t stored;
  } cases[] = {{0, 52}, {16383, 16435}, {16384, 16464}, {32768, 32876}};
  for (const auto& c : cases) {
    EXPECT_EQ(seal_stream(key_of(1), {}, pattern(c.plaintext)).size(), c.stored) << c.plaintext;
  }
}

TEST(SealStreamTest, TwoSealsOfTheSameBytesDiffer) {
  const auto a = seal_stream(key_of(1), bytes_of(CONTEXT), bytes_of("same"));
  const auto b = seal_stream(key_of(1), bytes_of(CONTEXT), bytes_of("same"));
  EXPECT_NE(a, b);
}

TEST(ReadSealedStreamTest, EveryTruncationIsRefused) {
  const auto plaintext = pattern(16384 + 100);
  const auto stored = seal_stream(key_of(2), bytes_of(CONTEXT), plaintext);
  // The loop stops one short of the full size, so the intact stream is never among the cuts.
  for (std::size_t cut = 0; cut < stored.size(); ++cut) {
    auto back = read_with(key_of(2), std::span(stored).first(cut));
    ASSERT_FALSE(back.has_value()) << cut;
    // Below 24 bytes there is no whole header to parse. From 24 on the header is intact and what
    // fails is the missing final segment, even at cut 16436, where segment 0 is complete.
    const auto expected = cut < 24 ? SealError::Kind::Format : SealError::Kind::Auth;
    ASSERT_EQ(back.error().kind(), expected) << cut;
  }
}

TEST(OpenStreamTest, CutAtASegmentBoundaryOpensAsUnfinished) {
  const auto plaintext = pattern(3 * 16384 + 5);
  const auto stored = seal_stream(key_of(2), bytes_of(CONTEXT), plaintext);
  for (std::uint64_t segments = 0; segments <= 3; ++segments) {
    // The cuts fall at 24, 16436, 32848 and 49260 bytes, so the 5-byte final segment is left out
    // each time and the remaining segments are all whole.
    const auto cut = std::span(stored).first(segment_offset(segments));
    auto opened = open_stream(cut, key_of(2), bytes_of(CONTEXT));
    ASSERT_TRUE(opened.has_value()) << segments;
    EXPECT_EQ(opened->final_index, segments);
    EXPECT_FALSE(opened->final_plaintext.has_value());
    EXPECT_EQ(opened->length(), segments * 16384);
    // The whole-stream reader must refuse the very bytes open_stream just accepted, or lost data
    // would pass for a complete file.
    EXPECT_EQ(read_with(key_of(2), cut).error().kind(), SealError::Kind::Auth);
  }
}

TEST(OpenStreamTest, TornTailAfterCompleteSegmentsIsIgnored) {
  const auto stored = seal_stream(key_of(2), bytes_of(CONTEXT), pattern(2 * 16384 + 500));
  // Two complete segments and 300 bytes of the final one.
  const auto torn = std::span(stored).first(segment_offset(2) + 300);
  auto opened = open_stream(torn, key_of(2), bytes_of(CONTEXT));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->final_index, 2u);
  EXPECT_FALSE(opened->final_plaintext.has_value());

  // A torn first segment has nothing complete to fall back to.
  const auto torn_first = std::span(stored).first(24 + 300);
  auto none = open_stream(torn_first, key_of(2), bytes_of(CONTEXT));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), SealError::Kind::Auth);
}

TEST(OpenStreamTest, BytesAppendedAfterAFinishedStream) {
  auto stored = seal_stream(key_of(2), bytes_of(CONTEXT), pattern(16384 + 10));
  stored.insert(stored.end(), 40, 0xab);
  auto opened = open_stream(std::span<const std::uint8_t>(stored), key_of(2), bytes_of(CONTEXT));
  ASSERT_TRUE(opened.has_value());
  // The real final segment (38 bytes) and the 40 added ones now form one 78-byte tail that does
  // not authenticate. The stream therefore falls back to its one complete segment and loses the
  // last 10 plaintext bytes.
  EXPECT_EQ(opened->final_index, 1u);
  EXPECT_FALSE(opened->final_plaintext.has_value());
  EXPECT_EQ(read_with(key_of(2), stored).error().kind(), SealError::Kind::Auth);

  // Without a complete non-final segment there is nothing to open.
  auto small = seal_stream(key_of(2), bytes_of(CONTEXT), bytes_of("abc"));
  small.insert(small.end(), 40, 0xab);
  EXPECT_EQ(open_stream(std::span<const std::uint8_t>(small), key_of(2), bytes_of(CONTEXT)).error().kind(),
            SealError::Kind::Auth);
}

// Zero complete segments are acceptable when nothing follows the header; a torn first segment, by
// contrast, is an error.
TEST(OpenStreamTest, HeaderOnlyIsAnEmptyUnfinishedStream) {
  const auto stored = seal_stream(key_of(2), bytes_of(CONTEXT), {});
  const auto header_only = std::span(stored).first(24);
  auto opened = open_stream(header_only, key_of(2), bytes_of(CONTEXT));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->final_index, 0u);
  EXPECT_FALSE(opened->final_plaintext.has_value());
  EXPECT_EQ(read_with(key_of(2), header_only).error().kind(), SealError::Kind::Auth);
}

// One damaged byte and the error it must lead to. `name` becomes part of the test's name, so it
// must be unique and made of letters, digits and underscores.
struct Tamper {
  const char* name;
  std::size_t offset;  // relative to the stream of 2 full segments + 100 bytes
  SealError::Kind expected;
};

class Tampering : public ::testing::TestWithParam<Tamper> {};

TEST_P(Tampering, FlippedByteIsDetected) {
  auto stored = seal_stream(key_of(4), bytes_of(CONTEXT), pattern(2 * 16384 + 100));
  // An XOR with a nonzero value always changes the byte, whatever the random parts of the stream
  // hold.
  stored[GetParam().offset] ^= 0x10;
  auto back = read_with(key_of(4), stored);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().kind(), GetParam().expected);
}

// Damage to bytes 1, 4 and 5 is caught while parsing the header. Bytes 8, 14 and 23 parse but
// still fail authentication, so the segments depend on the header too. A segment is a 12-byte
// nonce, the body and a 16-byte tag. The stream has 24 + 2 * 16412 + 128 = 32976 bytes, so
// "final_tag" hits the very last one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Tampering,
    ::testing::Values(Tamper{"magic", 1, SealError::Kind::Format}, Tamper{"version", 4, SealError::Kind::Format},
                      Tamper{"kind", 5, SealError::Kind::Format}, Tamper{"stream_id", 8, SealError::Kind::Auth},
                      Tamper{"parameters", 14, SealError::Kind::Auth}, Tamper{"reserved", 23, SealError::Kind::Auth},
                      Tamper{"first_nonce", 24 + 3, SealError::Kind::Auth},
                      Tamper{"first_body", 24 + 12 + 500, SealError::Kind::Auth},
                      Tamper{"first_tag", 24 + 16412 - 2, SealError::Kind::Auth},
                      Tamper{"middle_body", 24 + 16412 + 9000, SealError::Kind::Auth},
                      Tamper{"final_nonce", 24 + 2 * 16412 + 1, SealError::Kind::Auth},
                      Tamper{"final_body", 24 + 2 * 16412 + 40, SealError::Kind::Auth},
                      Tamper{"final_tag", 24 + 2 * 16412 + 127, SealError::Kind::Auth}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSealedStreamTest, ReorderedSegmentsWrongKeyAndWrongContextAreRefused) {
  const auto stored = seal_stream(key_of(4), bytes_of(CONTEXT), pattern(3 * 16384 + 10));
  auto swapped = stored;
  // Segments 0 and 1 trade places with their nonces and tags untouched, so the refusal shows that
  // a segment is tied to its position.
  std::swap_ranges(swapped.begin() + 24, swapped.begin() + 24 + 16412, swapped.begin() + 24 + 16412);
  EXPECT_EQ(read_with(key_of(4), swapped).error().kind(), SealError::Kind::Auth);
  EXPECT_EQ(read_with(key_of(5), stored).error().kind(), SealError::Kind::Auth);
  EXPECT_EQ(read_with(key_of(4), stored, "transcript.dedup.json").error().kind(), SealError::Kind::Auth);

  // Two streams under one key and context: a segment of one does not open
  // in the other.
  auto other = seal_stream(key_of(4), bytes_of(CONTEXT), pattern(3 * 16384 + 10));
  // The plaintext, key, context and position all match here; only what each seal draws afresh
  // differs, and that must be enough to refuse the segment.
  std::copy(stored.begin() + 24, stored.begin() + 24 + 16412, other.begin() + 24);
  EXPECT_EQ(read_with(key_of(4), other).error().kind(), SealError::Kind::Auth);
}

// Opened in place, the first 585 segments' plaintext overlaps their stored
// bytes and later ones' does not; a stream past that point reads back
// whole, and a damaged segment on either side is refused.
TEST(ReadSealedStreamTest, LargeStreamOpensInPlaceOnBothSidesOfTheOverlap) {
  const auto plaintext = pattern(587 * 16384 + 77);
  auto stored = seal_stream(key_of(6), bytes_of(CONTEXT), plaintext);
  auto back = read_with(key_of(6), stored);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::equal(back->begin(), back->end(), plaintext.begin(), plaintext.end()));
  // Segment i is stored from 24 + 16412 * i and its plaintext ends at 16384 * (i + 1), so they
  // overlap while 24 + 28 * i < 16384. For 584 the left side is 16376, an overlap of 8 bytes; for
  // 585 it is 16404, none.
  for (const std::uint64_t segment : {584u, 585u}) {
    stored[segment_offset(segment) + 700] ^= 0x01;
    EXPECT_EQ(read_with(key_of(6), stored).error().kind(), SealError::Kind::Auth) << segment;
    // The second flip restores the byte, so each round has exactly one damaged segment.
    stored[segment_offset(segment) + 700] ^= 0x01;
  }
}

TEST(ReadSealedStreamTest, ChoosesTheCandidateKeyThatOpens) {
  const auto plaintext = pattern(20000);
  const auto stored = seal_stream(key_of(30), bytes_of(CONTEXT), plaintext);
  const std::vector<crypto::Key32> keys = {key_of(10), key_of(20), key_of(30), key_of(40)};
  auto back = read_sealed_stream(keys, bytes_of(CONTEXT), stored);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(plain(*back), plaintext);

  const std::vector<crypto::Key32> none;
  const std::vector<std::uint8_t> garbage(5, 0);
  // With no keys the result is Auth even for bytes too short to be a stream; the complaint about
  // the header appears only when there is a key to try.
  EXPECT_EQ(read_sealed_stream(none, bytes_of(CONTEXT), garbage).error().kind(), SealError::Kind::Auth);
  EXPECT_EQ(read_sealed_stream(keys, bytes_of(CONTEXT), garbage).error().to_string(),
            "not a sealed file: shorter than a stream header");
}

}  // namespace
}  // namespace tavik::sealfile

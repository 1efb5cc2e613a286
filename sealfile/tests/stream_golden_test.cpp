// Stored bytes pinned by their SHA-256 digest, with a fixed key and a
// counting random source: any change to the bytes a stream is stored as
// (layout, associated data, segmenting, nonces, tags) fails here, whichever
// path made the stream. Each stream is also read back whole, in place and
// by position.

#include <gtest/gtest.h>

#include "../../crypto/tests/hex.h"
#include "support.h"
#include "tavik/crypto/hash.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/sealfile/stream_reader.h"
#include "tavik/sealfile/stream_writer.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sealfile {
namespace {

using crypto::test::hex;
using test::bytes_of;
using test::counting_source;
using test::key_of;
using test::pattern;

// Bound into the associated data of the segments, so sealing and opening must use the same text.
constexpr std::string_view GOLDEN_CONTEXT = "chunks/0001/mic.wav";

std::string sha256_hex(std::span<const std::uint8_t> stored) { return hex(crypto::sha256(stored)); }

// Reads the stream back by every path and checks each gives the plaintext.
void expect_every_reader_gives(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> plaintext) {
  // These two calls take a list of keys, while open_stream below takes a single one; all use the
  // key the streams here were sealed with.
  const std::vector<crypto::Key32> keys = {key_of(5)};
  auto whole = read_sealed_stream(keys, bytes_of(GOLDEN_CONTEXT), stored);
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(std::ranges::equal(*whole, plaintext));

  // Hands over a copy, since this path decrypts inside the buffer it is given and `stored` is
  // still needed below.
  auto in_place = open_sealed_stream_in_place(keys, bytes_of(GOLDEN_CONTEXT), crypto::SecretBytes(stored.begin(), stored.end()));
  ASSERT_TRUE(in_place.has_value());
  EXPECT_TRUE(std::ranges::equal(*in_place, plaintext));

  auto opened = open_stream(stored, key_of(5), bytes_of(GOLDEN_CONTEXT));
  ASSERT_TRUE(opened.has_value());
  // The reader works on `stored` directly and takes over the opened state, so `opened` is spent
  // after this.
  auto reader = StreamReader::sealed_in_memory(stored, std::move(*opened));
  // Odd reads mix partial segments with whole-segment reads.
  std::vector<std::uint8_t> back;
  // Room for three whole segments and 5 bytes more, so a large read cannot end on a segment
  // boundary by size alone.
  std::vector<std::uint8_t> buffer(3 * SEGMENT_PLAINTEXT_BYTES + 5);
  for (std::size_t turn = 0;; ++turn) {
    // The small read stops inside a segment, and the large one has to finish that segment before
    // it can take whole ones. If both are filled, the first two reads end at 1000 and at 50157,
    // which is 1005 bytes into the fourth segment.
    const std::size_t want = turn % 2 == 0 ? 1000 : buffer.size();
    auto n = reader.read(std::span(buffer).first(want));
    ASSERT_TRUE(n.has_value());
    // Zero bytes mean the end of the stream. Reads may return less than asked for, so the loop
    // relies on the count and not on `want`. An empty stream stops on the first turn.
    if (*n == 0) break;
    back.insert(back.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_TRUE(std::ranges::equal(back, plaintext));
}

// A plaintext length and the digest of the stream it seals to; the content comes from pattern()
// with a fixed seed.
struct SealedCase {
  std::size_t bytes;
  const char* sha256;
};

class PinnedSealStream : public ::testing::TestWithParam<SealedCase> {};

TEST_P(PinnedSealStream, StoredBytesKeepTheirDigestAndReadBack) {
  const auto plaintext = pattern(GetParam().bytes, 11);
  SealedBytes stored;
  // seal_stream_into has to replace what the buffer holds. If it appended, the result would begin
  // with three 0xEE bytes and differ from `stored`.
  SealedBytes kept(3, 0xEE);  // a kept buffer with old bytes in it
  {
    auto fixed = counting_source();
    stored = seal_stream(key_of(5), bytes_of(GOLDEN_CONTEXT), plaintext);
  }
  {
    // A new source starts counting again, so both calls draw the same stream id and nonces.
    // Sharing one source would make the two results differ.
    auto fixed = counting_source();
    seal_stream_into(key_of(5), bytes_of(GOLDEN_CONTEXT), plaintext, kept);
  }
  EXPECT_EQ(stored.size(), sealed_stream_size(plaintext.size()));
  EXPECT_EQ(sha256_hex(stored), GetParam().sha256);
  EXPECT_TRUE(std::ranges::equal(kept, stored));
  expect_every_reader_gives(stored, plaintext);
}

// The sizes sit around the 16384-byte segment limit: empty, one byte, one short of a segment,
// exact multiples, and a partial segment at the end. The largest, 655365 bytes, needs 41 segments
// with 5 bytes in the last. A digest may change only together with a deliberate change of the
// stored format, as streams already written would no longer match it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PinnedSealStream,
    ::testing::Values(
        SealedCase{0, "550773c5d69ca960674456db04133c755dc05dc0f73305b6b3ef3303d391a476"},
        SealedCase{1, "4a57d8230553ceb983512b5c0a05d15cf90777163db9090e6e3192d6da1aa769"},
        SealedCase{16383, "2f619253f734334c8b6472670ef82d528a41923275b6ce3b003f8196a2b12e6a"},
        SealedCase{16384, "4916a3431dd1938b89ce9ea740ba9bbd10071e437d0701687ce44afed687134f"},
        SealedCase{32768, "62249559d7b72006618cf1f35743c362fed144722d039a3e2d58dee0669c6f8b"},
        SealedCase{3 * 16384 + 777, "69438bf9968a11bd472e0821f9dce32009fa129bf3e296d3806a33698c60b58e"},
        SealedCase{40 * 16384 + 5, "9953dd63670c50cc4bab17432ab34dc69c526941003ef24140d54b5750098d1d"}),
    [](const auto& info) { return "bytes_" + std::to_string(info.param.bytes); });

// googletest builds a new fixture for each test, so both tests can use the same file name without
// meeting the other's file.
class PinnedWriterStream : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return m_dir / "mic.wav"; }
  tavik::testing::TempDir m_dir;
};

// Written into the stream header, so these values are part of both digests below.
constexpr WavSpec MONO_16K{.sample_rate = 16000, .channels = 1, .bits_per_sample = 16};

TEST_F(PinnedWriterStream, AWavWrittenInOddPiecesKeepsItsDigest) {
  const auto samples = pattern(5 * 16384 + 3001, 12);
  {
    auto fixed = counting_source();
    auto writer = StreamWriter::new_sealed(test::create_file(path()), key_of(5), bytes_of(GOLDEN_CONTEXT), MONO_16K);
    ASSERT_TRUE(writer.has_value());
    // The pieces do not line up with segments, so the writer has to gather and split them. The
    // 84921 bytes go out in seven writes: one round of the four sizes reaches 57401, then 1000 and
    // 17, and the last is cut from 40000 to the 26503 left.
    const std::size_t pieces[] = {1000, 17, 40000, 16384};
    for (std::size_t at = 0, i = 0; at < samples.size(); ++i) {
      const std::size_t n = std::min(pieces[i % 4], samples.size() - at);
      ASSERT_TRUE(writer->write(std::span(samples).subspan(at, n)).has_value());
      at += n;
    }
    // finish() uses the writer up and completes the stream; the file is read back after that.
    ASSERT_TRUE(std::move(*writer).finish().has_value());
  }
  const auto stored = test::read_file(path());
  EXPECT_EQ(sha256_hex(stored), "8e0cd7c6fabd1ba853da100065c9f17c9bd496a24f13ae50bafd49cbe41a24a1");
  expect_every_reader_gives(stored, samples);
}

TEST_F(PinnedWriterStream, AStreamResumedAfterACutKeepsItsDigest) {
  const auto samples = pattern(4 * 16384 + 100, 13);
  // Two complete segments and 50 bytes of a third, which are still waiting in the writer when it
  // is closed unfinished.
  const std::size_t first = 2 * 16384 + 50;
  {
    // One source serves both writers, so the resumed one goes on with fresh nonces instead of
    // repeating those of the first two segments. The digest therefore also depends on how many
    // random bytes are drawn along the way.
    auto fixed = counting_source();
    auto writer = StreamWriter::new_sealed(test::create_file(path()), key_of(5), bytes_of(GOLDEN_CONTEXT), MONO_16K);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(std::span(samples).first(first)).has_value());
    (void)std::move(*writer).close_unfinished();

    auto file = test::open_read_write(path());
    auto opened = open_stream(file, key_of(5), bytes_of(GOLDEN_CONTEXT));
    ASSERT_TRUE(opened.has_value());
    // Segments 0 and 1 are complete, so writing goes on at index 2, which is plaintext offset
    // 32768 and not 32818. The caller has to supply the data again from there.
    ASSERT_EQ(opened->final_index, 2u);
    // Takes over both the opened state and the file it was read from; neither may be used here
    // afterwards.
    auto resumed = StreamWriter::resume_sealed(std::move(*opened), std::move(file));
    ASSERT_TRUE(resumed.has_value());
    // The 50 bytes after the last complete segment were never written.
    ASSERT_TRUE(resumed->write(std::span(samples).subspan(2 * 16384)).has_value());
    ASSERT_TRUE(std::move(*resumed).finish().has_value());
  }
  const auto stored = test::read_file(path());
  EXPECT_EQ(sha256_hex(stored), "0e2b39da0d2b5a3a594a8c0ac72209ba89cf3a0f47fcf25ef7db9177648db68b");
  // Reading the whole stream back shows that the segments from before and after the cut open as
  // one, with no bytes missing or doubled at the join.
  expect_every_reader_gives(stored, samples);
}

}  // namespace
}  // namespace tavik::sealfile

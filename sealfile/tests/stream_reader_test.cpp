/*
 * Checks reading of stored streams by position, through a reader that opens sealed segments as
 * they are needed or passes plain bytes through from a base offset. Tests build a stream in
 * memory, store it in a temporary directory, sometimes damage or shorten the file, and then
 * compare what the reader returns with the source bytes. A single read may return less than asked
 * for, so whole contents are gathered in a loop or with read_full. The helpers at the end build
 * small WAV files for the search for the data chunk.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/sealfile/stream_reader.h"
#include "tavik/sealfile/stream_writer.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sealfile {
namespace {

using test::bytes_of;
using test::key_of;
using test::pattern;

constexpr std::string_view READER_CONTEXT = "chunks/0001/mic.wav";

class StreamReaderTest : public ::testing::Test {
 protected:
  // Calls that keep the default name share one path, so a test that needs two files at once must
  // name the second.
  std::filesystem::path store(std::span<const std::uint8_t> bytes, const char* name = "s.bin") {
    const auto path = m_dir / name;
    test::write_file(path, bytes);
    return path;
  }
  tavik::testing::TempDir m_dir;
};

TEST_F(StreamReaderTest, ReadsByPositionAndNeverCrossesASegment) {
  const auto plaintext = pattern(3 * 16384 + 1000);
  const auto path = store(seal_stream(key_of(1), bytes_of(READER_CONTEXT), plaintext));
  auto reader = open_stream_reader(test::open_read(path), key_of(1), bytes_of(READER_CONTEXT));
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->length(), plaintext.size());
  EXPECT_TRUE(reader->is_sealed());

  std::vector<std::uint8_t> buffer(100);
  // Only 4 bytes of segment 0 lie past 16380, so a 100-byte buffer gets 4 and the rest has to come
  // from another read.
  reader->set_position(16380);
  auto n = reader->read(buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 4, plaintext.begin() + 16380));

  // Whole content through odd-sized reads.
  reader->set_position(0);
  std::vector<std::uint8_t> all;
  // 7777 does not divide 16384: within a segment the reads return 7777, 7777 and 830 bytes, so the
  // short read at a boundary occurs again and again.
  std::vector<std::uint8_t> chunk(7777);
  for (;;) {
    auto got = reader->read(chunk);
    ASSERT_TRUE(got.has_value());
    if (*got == 0) break;
    all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  EXPECT_EQ(all, plaintext);
  // A position past the end is accepted, and a read there returns 0 like one at the end, not an
  // error.
  reader->set_position(plaintext.size() + 5);
  EXPECT_EQ(*reader->read(chunk), 0u);
}

// Whole segments asked for into a large buffer are opened straight into it,
// as many as fit; mixed with small reads the content still comes out whole
// and in order, from a file and from memory alike.
TEST_F(StreamReaderTest, WholeSegmentReadsIntoTheCallersBufferMixWithSmallOnes) {
  const auto plaintext = pattern(6 * 16384 + 300);
  const auto stored = seal_stream(key_of(1), bytes_of(READER_CONTEXT), plaintext);
  const auto path = store(stored);
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "memory" : "file");
    // Both sources yield the same reader type, so one loop holds file and memory to identical read
    // counts.
    auto reader =
        in_memory ? StreamReader::sealed_in_memory(stored, *open_stream(stored, key_of(1), bytes_of(READER_CONTEXT)))
                  : *open_stream_reader(test::open_read(path), key_of(1), bytes_of(READER_CONTEXT));
    // Reads of these sizes, then of the last until the end.
    const std::vector<std::size_t> plan = {40000, 1000, 40000, 40000, 100000};
    std::vector<std::uint8_t> all;
    // The first 40000 has room for two segments and leaves its last 7232 bytes unused. The 1000
    // bytes come from segment 2, and the next read returns that segment's other 15384 before a new
    // one is started. Then come segments 3 and 4, segment 5 alone, and the final 300, in all 98604
    // = 6 * 16384 + 300.
    std::vector<std::size_t> counts;
    for (std::size_t i = 0;; ++i) {
      // Past the end of the plan its last size, 100000, is repeated until a read returns 0.
      std::vector<std::uint8_t> buffer(plan[std::min(i, plan.size() - 1)]);
      auto got = reader.read(buffer);
      ASSERT_TRUE(got.has_value());
      if (*got == 0) break;
      counts.push_back(*got);
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    EXPECT_EQ(all, plaintext);
    // Two whole segments; a piece of the third from its cached plaintext and
    // the rest of it; two whole again; the last whole one (the final segment
    // is not taken with it) and the final one.
    EXPECT_EQ(counts, (std::vector<std::size_t>{32768, 1000, 15384, 32768, 16384, 300}));
  }
}

// A read of several whole segments stops before a damaged one: the good
// ones come back, the next read fails on the damaged one and leaves the
// position there, and nothing of the damaged segment reaches the buffer.
TEST_F(StreamReaderTest, DamagedMiddleSegmentIsAnInvalidDataErrorAndTheReaderStaysUsable) {
  const auto plaintext = pattern(3 * 16384 + 10);
  auto stored = seal_stream(key_of(1), bytes_of(READER_CONTEXT), plaintext);
  stored[24 + 16412 + 100] ^= 1;  // segment 1
  const auto path = store(stored);
  auto reader = open_stream_reader(test::open_read(path), key_of(1), bytes_of(READER_CONTEXT));
  ASSERT_TRUE(reader.has_value());
  // The filler is neither zero nor plaintext, so the zeros checked below prove that the damaged
  // segment's place in the buffer was cleared and not merely left alone.
  std::vector<std::uint8_t> buffer(3 * 16384, 0xEE);
  ASSERT_EQ(*reader->read(buffer), 16384u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 16384, plaintext.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 16384, buffer.begin() + 2 * 16384, [](auto b) { return b == 0; }));
  auto bad = reader->read(buffer);
  ASSERT_FALSE(bad.has_value());
  // Damage found during a read is reported as an I/O style error code, not as the SealError that
  // opening a stream returns.
  EXPECT_EQ(bad.error().kind(), std::errc::illegal_byte_sequence);
  EXPECT_EQ(bad.error().to_string(), "sealed segment did not authenticate");
  EXPECT_EQ(reader->position(), 16384u);
  // The failed read did not move the position, so repeating it would hit the same segment; the
  // caller has to step over it.
  reader->set_position(2 * 16384);
  // The buffer has room for more, but the 10-byte final segment is not returned together with
  // whole ones.
  ASSERT_EQ(*reader->read(buffer), 16384u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 16384, plaintext.begin() + 2 * 16384));
}

TEST_F(StreamReaderTest, FileThatShrankAfterOpeningGivesUnexpectedEnd) {
  const auto path = store(seal_stream(key_of(1), bytes_of(READER_CONTEXT), pattern(3 * 16384)));
  auto reader = open_stream_reader(test::open_read(path), key_of(1), bytes_of(READER_CONTEXT));
  ASSERT_TRUE(reader.has_value());
  // Segment 0 stays whole and 50 bytes of segment 1 remain. The reader still goes by the length it
  // found on opening, so the loss shows only when segment 1 is read.
  std::filesystem::resize_file(path, 24 + 16412 + 50);
  std::vector<std::uint8_t> buffer(100);
  reader->set_position(16384);
  auto bad = reader->read(buffer);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "unexpected end of file");
}

TEST_F(StreamReaderTest, CandidateKeysPickTheOneThatOpens) {
  const auto plaintext = pattern(40000);
  const auto path = store(seal_stream(key_of(3), bytes_of(READER_CONTEXT), plaintext));
  const std::vector<crypto::Key32> keys = {key_of(1), key_of(2), key_of(3)};
  auto file = test::open_read(path);
  // The probe returns the index of the matching key in the list, here 2, and not the key itself.
  auto probed = probe_stream_key(file, keys, bytes_of(READER_CONTEXT));
  ASSERT_TRUE(probed.has_value());
  EXPECT_EQ(*probed, std::optional<std::size_t>(2));

  auto reader = open_stream_reader_with_keys(test::open_read(path), keys, bytes_of(READER_CONTEXT));
  ASSERT_TRUE(reader.has_value());
  std::vector<std::uint8_t> all(plaintext.size());
  // 40000 bytes span two full segments and a final one of 7232; read_full carries on across the
  // boundaries where a single read would stop.
  EXPECT_EQ(*reader->read_full(all), plaintext.size());
  EXPECT_EQ(all, plaintext);

  const std::vector<crypto::Key32> wrong = {key_of(1), key_of(2)};
  EXPECT_EQ(open_stream_reader_with_keys(test::open_read(path), wrong, bytes_of(READER_CONTEXT)).error().kind(),
            SealError::Kind::Auth);
  // An empty key list gives the same kind of error as a list of wrong keys.
  EXPECT_EQ(open_stream_reader_with_keys(test::open_read(path), {}, bytes_of(READER_CONTEXT)).error().kind(),
            SealError::Kind::Auth);
}

TEST_F(StreamReaderTest, CandidateKeysFallBackToOpeningWhenTheFirstSegmentIsTorn) {
  // An unfinished stream of one complete segment and a torn second one:
  // the first segment opens neither as final nor as the whole body, so the
  // key is found by opening the stream.
  auto stored = seal_stream(key_of(3), bytes_of(READER_CONTEXT), pattern(2 * 16384 + 10));
  // The 20 bytes left of segment 1 are fewer than the 28 of overhead, so they cannot be a segment
  // of any length.
  stored.resize(24 + 16412 + 20);
  const auto path = store(stored);
  const std::vector<crypto::Key32> keys = {key_of(1), key_of(3)};
  auto reader = open_stream_reader_with_keys(test::open_read(path), keys, bytes_of(READER_CONTEXT));
  ASSERT_TRUE(reader.has_value());
  // Only the complete segment counts; the torn bytes add nothing to the length.
  EXPECT_EQ(reader->length(), 16384u);
}

TEST_F(StreamReaderTest, EmptyWavPlaceholderOnlyForAShortKindOneStream) {
  const WavSpec format{.sample_rate = 16000, .channels = 1, .bits_per_sample = 16};
  // A kind-1 stream whose writer wrote the header and part of a segment.
  const auto path = m_dir / "mic.wav";
  {
    // Passing a format is what makes the stream kind 1, with the format kept in its header.
    auto writer = StreamWriter::new_sealed(test::create_file(path), key_of(1), bytes_of(READER_CONTEXT), format);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(pattern(100)).has_value());
    ASSERT_TRUE(writer->flush_segment(false).has_value());
    (void)std::move(*writer).close_unfinished();
  }
  std::filesystem::resize_file(path, 24 + 60);
  // Segment 0 is torn and no complete one precedes it, so a normal open has nothing to offer; the
  // placeholder is for this case.
  EXPECT_EQ(open_stream_reader(test::open_read(path), key_of(1), bytes_of(READER_CONTEXT)).error().kind(),
            SealError::Kind::Auth);
  auto placeholder = empty_wav_stream_reader(test::open_read(path));
  ASSERT_TRUE(placeholder.has_value());
  EXPECT_EQ(placeholder->length(), 0u);
  // The format survives because it is read from the header, which is intact, and not from any
  // segment.
  EXPECT_EQ(placeholder->wav_spec(), std::optional<WavSpec>(format));
  std::vector<std::uint8_t> buffer(10);
  EXPECT_EQ(*placeholder->read(buffer), 0u);

  // A bare header is refused here, as it needs no placeholder: it already opens as an empty
  // unfinished stream.
  std::filesystem::resize_file(path, 24);
  EXPECT_FALSE(empty_wav_stream_reader(test::open_read(path)).has_value());
  // 16436 is 24 + 16412, long enough for a full first segment. The added bytes are zeros, yet the
  // size alone rules out a placeholder that could hide real audio.
  std::filesystem::resize_file(path, 16436);
  EXPECT_FALSE(empty_wav_stream_reader(test::open_read(path)).has_value());
  const auto kind0 = store(seal_stream(key_of(1), bytes_of(READER_CONTEXT), pattern(10)), "k0.bin");
  EXPECT_FALSE(empty_wav_stream_reader(test::open_read(kind0)).has_value());
}

TEST_F(StreamReaderTest, ReadStoredSegmentReadsExactBytes) {
  const auto stored = seal_stream(key_of(1), bytes_of(READER_CONTEXT), pattern(16384 + 5));
  const auto path = store(stored);
  auto file = test::open_read(path);
  // Segment 1 holds 5 plaintext bytes, so it takes 5 + 28 = 33 stored ones. The result is the
  // sealed bytes as they lie in the file, with no key involved.
  auto second = read_stored_segment(file, 1, 33);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::equal(second->begin(), second->end(), stored.begin() + 24 + 16412));
  // One byte more would run past the end of the file, which is a failure and not a shorter result.
  EXPECT_FALSE(read_stored_segment(file, 1, 34).has_value());
}

TEST_F(StreamReaderTest, PlainReaderStartsAtTheBaseOffset) {
  const auto bytes = pattern(200000);
  const auto path = store(bytes);
  auto reader = StreamReader::plain(test::open_read(path), 44, bytes.size() - 44, std::nullopt);
  std::vector<std::uint8_t> all(bytes.size());
  // The buffer is 44 bytes larger than the content, so read_full must stop at the end and report
  // the smaller count.
  EXPECT_EQ(*reader.read_full(all), bytes.size() - 44);
  EXPECT_TRUE(std::equal(bytes.begin() + 44, bytes.end(), all.begin()));
  // Positions count from the base offset: position 100000 is byte 100044 of the file.
  reader.set_position(100000);
  std::vector<std::uint8_t> part(10);
  EXPECT_EQ(*reader.read(part), 10u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + 44 + 100000));
}

// Builds a RIFF file from the given chunks in order. The overall RIFF size is left at zero, so the
// tests that find the data show that the search does not rely on it. An odd-sized body gets a pad
// byte that its size field does not count.
std::vector<std::uint8_t> wav_bytes(std::initializer_list<std::pair<std::string, std::vector<std::uint8_t>>> chunks) {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, body] : chunks) {
    out.insert(out.end(), id.begin(), id.end());
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
  }
  return out;
}

// Builds the 16-byte PCM form of the chunk, little-endian. Byte rate and block align stay zero,
// and only the low byte of `channels` and `bits` is stored, so both must be below 256.
std::vector<std::uint8_t> fmt_chunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  std::vector<std::uint8_t> fmt(16, 0);
  fmt[0] = 1;
  fmt[2] = static_cast<std::uint8_t>(channels);
  for (int i = 0; i < 4; ++i) fmt[4 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
  fmt[14] = static_cast<std::uint8_t>(bits);
  return fmt;
}

TEST_F(StreamReaderTest, LocateWavDataWalksChunks) {
  const WavSpec format{.sample_rate = 48000, .channels = 2, .bits_per_sample = 16};
  // An odd-sized chunk before "fmt " is followed by one pad byte.
  const auto good = store(wav_bytes({{"LIST", {1, 2, 3}}, {"fmt ", fmt_chunk(2, 48000, 16)}, {"data", pattern(10)}}));
  auto file = test::open_read(good);
  auto found = locate_wav_data(file);
  ASSERT_TRUE(found.has_value());
  // There are two layers: the outer result reports whether reading the file worked, the inner
  // optional whether it holds usable WAV data.
  ASSERT_TRUE(found->has_value());
  // The offset adds up as 12 for the RIFF header, 8 + 3 + 1 for "LIST" with its pad byte, 8 + 16
  // for "fmt " and 8 for the data chunk's own header: 56.
  EXPECT_EQ(**found, (WavDataLocation{.wav_spec = format, .data_offset = 12 + 12 + 24 + 8, .data_length = 10}));

  // A declared size beyond the file is cut to the bytes present.
  auto big = wav_bytes({{"fmt ", fmt_chunk(1, 16000, 16)}, {"data", pattern(10)}});
  // The size field of the data chunk starts at byte 40. Setting its two low bytes makes it claim
  // 65535 bytes where 10 are present.
  big[12 + 24 + 4] = 0xff;
  big[12 + 24 + 5] = 0xff;
  auto big_file = test::open_read(store(big, "big.wav"));
  EXPECT_EQ((*locate_wav_data(big_file))->data_length, 10u);

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } not_wav[] = {
      {"data_first", wav_bytes({{"data", pattern(4)}, {"fmt ", fmt_chunk(1, 16000, 16)}})},
      {"short_fmt", wav_bytes({{"fmt ", std::vector<std::uint8_t>(14, 0)}, {"data", pattern(4)}})},
      {"no_data", wav_bytes({{"fmt ", fmt_chunk(1, 16000, 16)}})},
      {"not_riff", pattern(100)},
  };
  // None of these is an error: each file reads without trouble and simply yields no location, so a
  // caller can treat it as something other than WAV.
  for (const auto& c : not_wav) {
    auto f = test::open_read(store(c.bytes, c.name));
    auto result = locate_wav_data(f);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_FALSE(result->has_value()) << c.name;
  }
}

}  // namespace
}  // namespace tavik::sealfile

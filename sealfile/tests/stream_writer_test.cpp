/*
 * Checks the writer of sealed and plain streams: how it cuts input into segments, what reaches the
 * file when it is finished, closed early or killed, and how it resumes an existing file. Sealed
 * results are read back through the in-memory reader or the file reader, so the two sides are
 * tested against each other. Finishing adds the final segment that marks a stream as complete;
 * without it only whole segments count. To resume, a file is first opened with open_stream, and
 * that result is handed to the writer together with the file. The last two tests use a real thread
 * and a real child process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/sealfile/stream_reader.h"
#include "tavik/sealfile/stream_writer.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sealfile {
namespace {

using test::bytes_of;
using test::key_of;
using test::pattern;
using test::plain;

constexpr std::string_view WRITER_CONTEXT = "chunks/0002/system.wav";

class StreamWriterTest : public ::testing::Test {
 protected:
  // Writes the bytes in pieces of the given sizes (cycled) and finishes.
  std::vector<std::uint8_t> write_in_pieces(std::span<const std::uint8_t> bytes, std::vector<std::size_t> pieces,
                                            const std::optional<WavSpec>& format = std::nullopt) {
    const auto path = m_dir / "out.bin";
    auto writer = StreamWriter::new_sealed(test::create_file(path), key_of(7), bytes_of(WRITER_CONTEXT), format);
    EXPECT_TRUE(writer.has_value());
    std::size_t at = 0;
    // Empty input skips the loop, so the stream is finished without a single write. The last piece
    // is shortened to the bytes that remain.
    for (std::size_t i = 0; at < bytes.size(); ++i) {
      const std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
      EXPECT_TRUE(writer->write(bytes.subspan(at, n)).has_value());
      at += n;
    }
    // Finishing consumes the writer, and the file is read only afterwards, when the final segment
    // is in it.
    EXPECT_TRUE(std::move(*writer).finish().has_value());
    return test::read_file(path);
  }

  // The key and context must be the ones write_in_pieces seals with, or every stream would be
  // refused.
  SealResult<crypto::SecretBytes> read_back(std::span<const std::uint8_t> stored) {
    const std::vector<crypto::Key32> keys = {key_of(7)};
    return read_sealed_stream(keys, bytes_of(WRITER_CONTEXT), stored);
  }

  tavik::testing::TempDir m_dir;
};

TEST_F(StreamWriterTest, LayoutDependsOnlyOnTheTotalBytes) {
  const auto bytes = pattern(5 * 16384 + 3000);
  // The splits cover a single write, one byte at a time, writes longer than a segment, exact
  // segments, and 16383 then 2, where the second write crosses a boundary by one byte. Nonces
  // differ between runs, so the size and the content are compared, not the stored bytes.
  const std::vector<std::vector<std::size_t>> splits = {{bytes.size()}, {1}, {1000, 17, 40000}, {16384}, {16383, 2}};
  for (const auto& split : splits) {
    const auto stored = write_in_pieces(bytes, split);
    EXPECT_EQ(stored.size(), sealed_stream_size(bytes.size()));
    auto back = read_back(stored);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(plain(*back), bytes);
  }
}

TEST_F(StreamWriterTest, ExactSegmentAndEmptyStreams) {
  EXPECT_EQ(write_in_pieces({}, {1}).size(), 52u);
  const auto one = write_in_pieces(pattern(16384), {16384});
  // A full segment is followed by an empty final one of 28 bytes, even though no data is left for
  // it.
  EXPECT_EQ(one.size(), 24u + 16412 + 28);
  EXPECT_EQ(plain(*read_back(one)), pattern(16384));
}

TEST_F(StreamWriterTest, KindOneWriterStoresSamplesAndReportsItsFormat) {
  const WavSpec format{.sample_rate = 16000, .channels = 1, .bits_per_sample = 16};
  const auto samples = pattern(30000);
  const auto stored = write_in_pieces(samples, {3200}, format);
  // The size is that of the samples alone: no WAV header is stored as content, and the format
  // travels in the stream header.
  EXPECT_EQ(stored.size(), sealed_stream_size(samples.size()));
  // Byte 5 of the header is the kind.
  EXPECT_EQ(stored[5], 1);
  const auto path = m_dir / "wav.bin";
  test::write_file(path, stored);
  auto reader = open_stream_reader(test::open_read(path), key_of(7), bytes_of(WRITER_CONTEXT));
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->wav_spec(), std::optional<WavSpec>(format));
  std::vector<std::uint8_t> all(samples.size());
  EXPECT_EQ(*reader->read_full(all), samples.size());
  EXPECT_EQ(all, samples);
}

TEST_F(StreamWriterTest, CloseUnfinishedKeepsOnlyCompleteSegments) {
  const auto path = m_dir / "cut.bin";
  auto writer = StreamWriter::new_sealed(test::create_file(path), key_of(7), bytes_of(WRITER_CONTEXT), std::nullopt);
  ASSERT_TRUE(writer.has_value());
  const auto bytes = pattern(40000);
  ASSERT_TRUE(writer->write(bytes).has_value());
  (void)std::move(*writer).close_unfinished();
  // 40000 bytes are two full segments and 7232 bytes more. Closing without finishing drops those
  // 7232, since a short segment may only be a final one.
  EXPECT_EQ(std::filesystem::file_size(path), 24u + 2 * 16412);
  auto reader = open_stream_reader(test::open_read(path), key_of(7), bytes_of(WRITER_CONTEXT));
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->length(), 32768u);
  // The file reader accepts the cut stream, but the reader of whole streams still refuses it for
  // want of a final segment.
  EXPECT_EQ(read_back(test::read_file(path)).error().kind(), SealError::Kind::Auth);
}

TEST_F(StreamWriterTest, ResumingAFinishedStreamRewritesOnlyTheFinalSegment) {
  const auto bytes = pattern(2 * 16384 + 500);
  const auto path = m_dir / "resume.bin";
  test::write_file(path, write_in_pieces(bytes, {bytes.size()}));
  const auto before = test::read_file(path);

  auto file = test::open_read_write(path);
  auto opened = open_stream(file, key_of(7), bytes_of(WRITER_CONTEXT));
  ASSERT_TRUE(opened.has_value());
  // The opened stream hands the old final plaintext to the writer. Finishing at once seals those
  // 500 bytes again although nothing was written in between.
  auto writer = StreamWriter::resume_sealed(std::move(*opened), std::move(file));
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(std::move(*writer).finish().has_value());
  const auto after = test::read_file(path);
  ASSERT_EQ(after.size(), before.size());
  // The range ends where the final segment starts, at 24 + 2 * 16412 = 32848; the header and both
  // full segments keep their bytes.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 24 + 2 * 16412, after.begin()));
  EXPECT_NE(before, after);  // a fresh nonce for the final segment
  EXPECT_EQ(plain(*read_back(after)), bytes);
}

TEST_F(StreamWriterTest, ResumingContinuesFinishedAndTornStreams) {
  const auto first = pattern(16384 + 16384, 1);
  const auto second = pattern(20000, 2);
  std::vector<std::uint8_t> all = first;
  all.insert(all.end(), second.begin(), second.end());

  // A finished stream whose final segment holds a whole 16384 bytes.
  const auto path = m_dir / "full_final.bin";
  {
    auto writer = StreamWriter::new_sealed(test::create_file(path), key_of(7), bytes_of(WRITER_CONTEXT), std::nullopt);
    ASSERT_TRUE(writer->write(std::span(first).first(16384)).has_value());
    // The stream now holds 16484 bytes: one full segment and a final one of 100.
    ASSERT_TRUE(writer->write(std::span(first).subspan(16384, 100)).has_value());
    ASSERT_TRUE(std::move(*writer).finish().has_value());
  }
  // Round 0 adds 16284 bytes and finishes at 32768, which fills the 100-byte segment and leaves an
  // empty final one. Round 1 adds 20000, for 52768 in all, and closes unfinished, so three
  // segments with 49152 bytes remain.
  for (int round = 0; round < 2; ++round) {
    auto file = test::open_read_write(path);
    auto opened = open_stream(file, key_of(7), bytes_of(WRITER_CONTEXT));
    ASSERT_TRUE(opened.has_value());
    auto writer = StreamWriter::resume_sealed(std::move(*opened), std::move(file));
    ASSERT_TRUE(writer.has_value());
    if (round == 0) {
      ASSERT_TRUE(writer->write(std::span(first).subspan(16484)).has_value());
      ASSERT_TRUE(std::move(*writer).finish().has_value());
    } else {
      ASSERT_TRUE(writer->write(second).has_value());
      // Leave a torn tail behind: close unfinished, then append junk.
      (void)std::move(*writer).close_unfinished();
    }
  }
  auto junk = test::read_file(path);
  // The added bytes follow the last complete segment just as a half-written one would, and they do
  // not authenticate.
  junk.insert(junk.end(), 1000, 0x5a);
  test::write_file(path, junk);
  {
    auto file = test::open_read_write(path);
    auto opened = open_stream(file, key_of(7), bytes_of(WRITER_CONTEXT));
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->final_plaintext.has_value());
    // The index is taken before `opened` is moved into the writer, after which its contents can no
    // longer be relied on.
    const std::uint64_t complete = opened->final_index;
    auto writer = StreamWriter::resume_sealed(std::move(*opened), std::move(file));
    ASSERT_TRUE(writer.has_value());
    // The torn tail is cut before anything is written.
    EXPECT_EQ(std::filesystem::file_size(path), segment_offset(complete));
    // Writing resumes at the first byte that was not kept. With three complete segments that is
    // offset 49152, leaving 3616 bytes to write.
    ASSERT_TRUE(writer->write(std::span(all).subspan(complete * 16384)).has_value());
    ASSERT_TRUE(std::move(*writer).finish().has_value());
  }
  EXPECT_EQ(plain(*read_back(test::read_file(path))), all);
}

TEST_F(StreamWriterTest, PlainWavSizesAreFixedAndCapped) {
  const auto path = m_dir / "plain.wav";
  {
    auto file = test::create_file(path);
    // The header starts as zeros, so any nonzero size found later was put there by finishing.
    std::vector<std::uint8_t> header(44, 0);
    ASSERT_TRUE(file.write_all(header).has_value());
    auto writer = StreamWriter::new_plain(std::move(file), true, 44, 0);
    ASSERT_TRUE(std::move(writer).finish().has_value());
  }
  auto bytes = test::read_file(path);
  // The RIFF size leaves out its own first 8 bytes, so a 44-byte header with no data gives 36; the
  // data size sits at byte 40.
  EXPECT_EQ(bytes[4], 36);
  EXPECT_EQ(bytes[40], 0);

  {
    auto writer = StreamWriter::resume_plain(test::open_read_write(path), StreamWriter::WavData{44, 0});
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(pattern(10)).has_value());
    ASSERT_TRUE(std::move(*writer).finish().has_value());
  }
  bytes = test::read_file(path);
  EXPECT_EQ(bytes.size(), 54u);
  // Ten bytes of data raise the RIFF size to 36 + 10 = 46 and the data size to 10.
  EXPECT_EQ(bytes[4], 46);
  EXPECT_EQ(bytes[40], 10);

  auto file = test::open_read_write(path);
  // The low 32 bits of this length are all zero, so a plain cut to 32 bits would store a data size
  // of 0. Only a real cap gives 0xffffffff in both fields.
  ASSERT_TRUE(fix_wav_sizes(file, 44, std::uint64_t{5} << 32).has_value());
  bytes = test::read_file(path);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bytes[4 + i], 0xff);
    EXPECT_EQ(bytes[40 + i], 0xff);
  }
}

TEST_F(StreamWriterTest, OpenWriterGuardLastsAsLongAsTheWriter) {
  const auto path = m_dir / "guarded.bin";
  auto writer = StreamWriter::new_sealed(test::create_file(path), key_of(7), bytes_of(WRITER_CONTEXT), std::nullopt);
  ASSERT_TRUE(writer.has_value());
  // The guard moves into the writer, so the path stays registered without the test holding
  // anything itself.
  writer->set_open_writer_guard(register_open_writer(path));
  EXPECT_TRUE(is_open_for_append(path));
  ASSERT_TRUE(std::move(*writer).finish().has_value());
  // The variable `writer` is still in scope here; it is finishing that ends the registration, not
  // the end of the block.
  EXPECT_FALSE(is_open_for_append(path));
}

// One thread appends while another keeps opening and reading the file: a
// reader always sees a prefix of what was written, made of whole segments.
TEST_F(StreamWriterTest, ReaderAlongsideAnAppendingWriterSeesCompleteSegments) {
  const auto path = m_dir / "live.wav";
  const auto bytes = pattern(40 * 16384 + 123);
  auto created = StreamWriter::new_sealed(test::create_file(path), key_of(7), bytes_of(WRITER_CONTEXT), std::nullopt);
  ASSERT_TRUE(created.has_value());
  std::atomic<bool> done{false};
  // The writer moves into the thread, while `bytes` and `done` are shared by reference and must
  // outlive it, hence the join below. The lambda is mutable because writing changes the captured
  // writer.
  std::thread writer_thread([&, writer = std::move(*created)]() mutable {
    for (std::size_t at = 0; at < bytes.size(); at += 3000) {
      const std::size_t n = std::min<std::size_t>(3000, bytes.size() - at);
      EXPECT_TRUE(writer.write(std::span(bytes).subspan(at, n)).has_value());
    }
    EXPECT_TRUE(std::move(writer).finish().has_value());
    // Set only after finishing, so whoever sees true will also find the final segment in the file.
    done = true;
  });
  // Until its first segment is complete a live stream has nothing to open
  // (readers of WAVs then use the empty placeholder).
  for (std::error_code ec; std::filesystem::file_size(path, ec) < 24 + 16412 || ec;) std::this_thread::yield();
  std::uint64_t last_length = 0;
  int reads = 0;
  for (bool finished = false; !finished; ++reads) {
    // The flag is loaded before the file is opened. When it is true, this last pass reads a
    // finished stream, so the full length checked after the loop is certain; loaded after the
    // read, it could end the loop on an older, shorter view.
    finished = done.load();
    auto reader = open_stream_reader(test::open_read(path), key_of(7), bytes_of(WRITER_CONTEXT));
    // The checks in this loop do not return from the test, as an ASSERT would: leaving while the
    // thread is still joinable would end the whole process.
    EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
    if (!reader) break;
    const std::uint64_t length = reader->length();
    EXPECT_GE(length, last_length);
    // A length below the total means the final segment was not there yet, so the reader must have
    // stopped on a segment boundary.
    if (length != bytes.size()) {
      EXPECT_EQ(length % 16384, 0u);
    }
    std::vector<std::uint8_t> content(length);
    EXPECT_EQ(reader->read_full(content).value_or(0), length);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), bytes.begin()));
    last_length = length;
  }
  writer_thread.join();
  EXPECT_EQ(last_length, bytes.size());
  EXPECT_GT(reads, 0);
}

// A writer killed in the middle of a recording: every segment completed
// before the kill reads back, whatever was being written at that moment.
TEST_F(StreamWriterTest, StreamKilledMidWriteReadsBackItsCompleteSegments) {
  const auto path = m_dir / "killed.wav";
  const auto bytes = pattern(64 * 16384);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writer = StreamWriter::new_sealed(test::create_file(path), key_of(7), bytes_of(WRITER_CONTEXT), std::nullopt);
    // The child leaves through _exit, so it runs no destructors or exit handlers inherited from
    // the parent, which still needs the temporary directory. The codes 2 and 3 tell a failed start
    // from a failed write.
    if (!writer) ::_exit(2);
    // Small writes, so the kill lands at arbitrary points of a segment.
    for (std::size_t round = 0;; ++round) {
      for (std::size_t at = 0; at < bytes.size(); at += 997) {
        // The last write of a round is shortened to end exactly with the pattern, so the stream
        // repeats it every 64 * 16384 bytes without a gap.
        const std::size_t n = std::min<std::size_t>(997, bytes.size() - at);
        if (!writer->write(std::span(bytes).subspan(at, n))) ::_exit(3);
      }
    }
  }
  // Let it write at least ten segments, then kill it.
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The wait is bounded: after 2000 tries the child is killed anyway, and the length check below
    // then fails instead of the test hanging.
    if (!ec && size > 24 + 10 * 16412) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that stopped by itself with code 2 or 3 was not killed by the signal, and the test
  // must not go on as if it had been.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << WEXITSTATUS(status);

  auto reader = open_stream_reader(test::open_read(path), key_of(7), bytes_of(WRITER_CONTEXT));
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  ASSERT_GE(reader->length(), 10u * 16384);
  EXPECT_EQ(reader->length() % 16384, 0u);
  // The file may be longer than its complete segments, by whatever was being written when the kill
  // came.
  EXPECT_GE(std::filesystem::file_size(path), segment_offset(reader->length() / 16384));
  std::vector<std::uint8_t> content(reader->length());
  ASSERT_EQ(*reader->read_full(content), content.size());
  // The child may have gone through the pattern more than once, so the content is compared one
  // pattern length at a time, the last piece possibly shorter.
  for (std::size_t at = 0; at < content.size(); at += bytes.size()) {
    const std::size_t n = std::min(bytes.size(), content.size() - at);
    const auto mismatch = std::mismatch(content.begin() + static_cast<std::ptrdiff_t>(at),
                                        content.begin() + static_cast<std::ptrdiff_t>(at + n), bytes.begin());
    // The block matches when the second iterator has reached its end; otherwise the first one
    // gives the offset of the first differing byte.
    ASSERT_EQ(mismatch.second, bytes.begin() + static_cast<std::ptrdiff_t>(n))
        << "content differs at " << (mismatch.first - content.begin()) << " of " << content.size();
  }
}

}  // namespace
}  // namespace tavik::sealfile

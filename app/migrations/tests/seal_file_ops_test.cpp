// The sealing pass's file operations: removing a leftover with its log
// line, the unchanged-file test and the hashing reader.

#include "seal_file_ops.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "migration_fixture.h"
#include "tavik/crypto/random.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::migrations {
namespace {

using test::write_text;

class SealFileOps : public test::MigrationTest {};

TEST_F(SealFileOps, RemovingALeftoverSaysWhatHappened) {
  write_text(profile() / "a.seal.tmp", "x");
  remove_seal_leftover(profile() / "a.seal.tmp");
  EXPECT_FALSE(std::filesystem::exists(profile() / "a.seal.tmp"));
  // The file is already gone, so this call must stay silent. That is why the log below has two
  // lines for three calls.
  remove_seal_leftover(profile() / "a.seal.tmp");
  write_text(profile() / "b.seal.tmp", "x");
  {
    // Makes each removal fail with EACCES, which the log shows as Permission denied. The failure
    // is only logged and the leftover stays on disk.
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const std::filesystem::path&) { return op == syncsafe::FileOp::RemoveFile ? EACCES : 0; },
        [](std::uint64_t) {});
    remove_seal_leftover(profile() / "b.seal.tmp");
  }
  EXPECT_TRUE(std::filesystem::exists(profile() / "b.seal.tmp"));
  const std::vector<std::string> log = logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "seal: removed leftover " + (profile() / "a.seal.tmp").string());
  EXPECT_TRUE(log[1].starts_with("seal: leftover " + (profile() / "b.seal.tmp").string() + ": Permission denied"))
      << log[1];
}

// The stamp is altered instead of the file, so the result does not depend on how finely the file
// system keeps times.
TEST_F(SealFileOps, AFileIsUnchangedOnlyWithItsTimeAndSize) {
  const std::filesystem::path file = profile() / "f.bin";
  write_text(file, "1234");
  const FileStamp stamp = file_stamp(file).value();
  EXPECT_TRUE(file_unchanged_since(file, stamp));
  FileStamp later = stamp;
  // The remainder keeps the nanoseconds in their valid range: 999,999,999 becomes 0, which still
  // differs from the original.
  later.last_write.tv_nsec = (later.last_write.tv_nsec + 1) % 1'000'000'000;
  EXPECT_FALSE(file_unchanged_since(file, later));
  FileStamp bigger = stamp;
  bigger.size += 1;
  EXPECT_FALSE(file_unchanged_since(file, bigger));
  std::filesystem::remove(file);
  // A file that has gone counts as changed, not as an error.
  EXPECT_FALSE(file_unchanged_since(file, stamp));
}

TEST_F(SealFileOps, TheHashingReaderDigestsWhatItsReadsReturned) {
  const std::vector<std::uint8_t> bytes = crypto::random_vector(100'000);
  const std::filesystem::path file = profile() / "data.bin";
  write_text(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The fixed seed repeats the read sizes on each run with the same library, and the generator
  // carries on between rounds, so the rounds split the data differently.
  std::mt19937 random(3);
  for (int round = 0; round < 4; ++round) {
    HashingReader reader(syncsafe::syncsafe_open(file).value());
    std::vector<std::uint8_t> buffer(9000);
    std::size_t total = 0;
    for (;;) {
      // Asks for at least one byte, so that a result of 0 can only mean the end of the file. With
      // at most 9,000 bytes a read, the 100,000 bytes take 12 or more reads.
      const std::size_t want = std::uniform_int_distribution<std::size_t>(1, buffer.size())(random);
      const std::size_t got = reader.read(std::span(buffer).first(want)).value();
      if (got == 0) break;
      total += got;
    }
    EXPECT_EQ(total, bytes.size());
    // The digest must not depend on how the reads were cut, nor take in the unused rest of the
    // buffer.
    EXPECT_EQ(reader.finish(), crypto::sha256(bytes));
  }
  EXPECT_EQ(sha256_of_file(file).value(), crypto::sha256(bytes));
}

TEST_F(SealFileOps, AFailedReadLeavesTheDigestAsItWas) {
  // Reading a folder fails (EISDIR) without returning bytes.
  const int fd = ::open(profile().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  HashingReader reader{syncsafe::File(fd)};
  std::vector<std::uint8_t> buffer(16);
  EXPECT_FALSE(reader.read(buffer));
  // The digest of no bytes at all: the failed read added nothing, neither the buffer's zeros nor
  // its length.
  EXPECT_EQ(reader.finish(), crypto::sha256({}));
}

}  // namespace
}  // namespace tavik::migrations

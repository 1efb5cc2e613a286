#pragma once
// The small file operations of the sealing pass: removing a leftover with
// a log line, telling whether a file changed since its metadata was taken,
// and reading a file while computing the SHA-256 of what was read.
//
// Thread contract: any thread; a HashingReader has one owner.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "tavik/base/io_error.h"
#include "tavik/crypto/hash.h"
#include "tavik/syncsafe/file.h"

namespace tavik::migrations {

// A file's last-write time and size, as its metadata (links followed)
// gives them.
struct FileStamp {
  timespec last_write{};
  std::uint64_t size = 0;
};
base::IoResult<FileStamp> file_stamp(const std::filesystem::path& path);

// Removes the file (no retries beyond the safe writer's for transient
// errors); INFO "seal: removed leftover {}" when it went, nothing when it
// was already gone, WARN "seal: leftover {}: {}" for any other failure.
void remove_seal_leftover(const std::filesystem::path& path);

// True only when the file's metadata still reads with that last-write time
// and size.
bool file_unchanged_since(const std::filesystem::path& path, const FileStamp& stamp);

// A reader that hashes exactly the bytes its reads return, in order.
class HashingReader {
 public:
  explicit HashingReader(syncsafe::File file) : m_file(std::move(file)) {}

  // Like a plain read: the count read, 0 at the end (a broken pipe counts
  // as the end). A failed read leaves the digest as it was.
  base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer);
  // Reads until the buffer is full or the end; the count read.
  base::IoResult<std::size_t> read_full(std::span<std::uint8_t> buffer);
  // The digest of every byte read so far; the reader starts over.
  crypto::Sha256Digest finish() { return m_hash.finish(); }

 private:
  syncsafe::File m_file;
  crypto::Sha256 m_hash;
};

// SHA-256 of the file's bytes, read in 8192-byte pieces through the safe
// writer's open.
base::IoResult<crypto::Sha256Digest> sha256_of_file(const std::filesystem::path& path);

}  // namespace tavik::migrations

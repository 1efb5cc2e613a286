#pragma once
// Where a sealed stream's stored bytes come from: an open file or a buffer
// in memory. Both answer the same two questions, so finding the end of a
// stream and reading segments work the same on either.

#include <cstdint>
#include <span>

#include "tavik/base/io_error.h"
#include "tavik/syncsafe/file.h"

namespace tavik::sealfile::detail {

class StoredSource {
 public:
  virtual ~StoredSource() = default;
  virtual base::IoResult<std::uint64_t> size() = 0;
  // Exactly out.size() bytes from `offset`; an unexpected-end-of-file error
  // when the source ends first.
  virtual base::IoResult<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Borrows the file descriptor: the caller keeps the file open meanwhile.
class FileSource final : public StoredSource {
 public:
  explicit FileSource(int fd) : m_fd(fd) {}
  base::IoResult<std::uint64_t> size() override;
  base::IoResult<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  int m_fd;
};

// Borrows the buffer: the caller keeps it alive while the source is used.
class MemorySource final : public StoredSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  base::IoResult<std::uint64_t> size() override { return m_bytes.size(); }
  base::IoResult<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  // The `count` bytes at `offset` where they lie, with no copy; an
  // unexpected-end-of-file error when the buffer ends first.
  base::IoResult<std::span<const std::uint8_t>> view_at(std::uint64_t offset, std::size_t count) const;

 private:
  std::span<const std::uint8_t> m_bytes;
};

// Reads exactly out.size() bytes at `offset` of a file descriptor, resuming
// after short reads and interruptions.
base::IoResult<void> pread_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
// Reads up to out.size() bytes at `offset`, stopping early only at the end
// of the file; returns the count read.
base::IoResult<std::size_t> pread_full(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
// Writes every byte at the file's position; a write that accepts no bytes
// is a write-zero error.
base::IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);
// Writes every byte at `offset` without moving the file's position.
base::IoResult<void> pwrite_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);

}  // namespace tavik::sealfile::detail

#pragma once
// An owned file descriptor. Not shared between threads without a lock of
// the caller's; moving transfers ownership, destruction closes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tavik/base/io_error.h"

namespace tavik::syncsafe {

class File {
 public:
  File() = default;
  explicit File(int fd) : m_fd(fd) {}
  File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

  // Writes every byte, resuming after partial writes and EINTR.
  base::IoResult<void> write_all(std::span<const std::uint8_t> bytes);
  base::IoResult<void> write_all(std::string_view bytes);
  // Reads up to buffer.size() bytes; 0 means end of file.
  base::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer);
  // Reads from the current position to the end of the file.
  base::IoResult<std::string> read_to_end();
  // The same when at most `limit` bytes are left; none otherwise, after
  // reading no more than `limit` + 1 of them.
  base::IoResult<std::optional<std::string>> read_to_end_at_most(std::uint64_t limit);
  // Moves the position to an absolute offset.
  base::IoResult<void> seek(std::uint64_t offset);
  base::IoResult<std::uint64_t> size() const;
  // Flushes data and metadata to the disk.
  base::IoResult<void> sync();
  // Closes now and reports a failure that the destructor would swallow.
  base::IoResult<void> close();

 private:
  int m_fd = -1;
};

}  // namespace tavik::syncsafe

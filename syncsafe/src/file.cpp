/*
 * Owns one POSIX file descriptor per File until it is closed, moved from or destroyed; -1 marks a
 * File that has none. write_all and the whole-file reads loop over the system calls, so short
 * transfers and EINTR stay hidden from their callers. The destructor drops any close error, so a
 * writer that must know how its data fared calls sync and close itself.
 */
#include "tavik/syncsafe/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tavik/syncsafe/fault_injection.h"

namespace tavik::syncsafe {

using base::IoError;
using base::IoResult;

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

File::~File() {
  if (m_fd >= 0) ::close(m_fd);
}

namespace {

ssize_t write_call(int fd, std::span<const std::uint8_t> bytes) {
  // The fault is asked for with an empty path, because only the descriptor is known here.
  // WRITE_NO_PROGRESS turns into a count of 0, any other nonzero value into errno.
  if (const int fault = detail::injected_fault(FileOp::WriteCall, {})) {
    if (fault == WRITE_NO_PROGRESS) return 0;
    errno = fault;
    return -1;
  }
  return ::write(fd, bytes.data(), bytes.size());
}

}  // namespace

IoResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write moves the window on: if 6 of 10 bytes are taken, the next call gets the last
    // 4. After an error, the bytes already taken stay in the file.
    const ssize_t n = write_call(m_fd, bytes.subspan(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    // A write that takes nothing would be asked again forever.
    if (n == 0) {
      return std::unexpected(
          IoError::custom(std::errc::io_error, "failed to write whole buffer: no progress was made"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<void> File::write_all(std::string_view bytes) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

IoResult<std::size_t> File::read_some(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

IoResult<std::string> File::read_to_end() {
  std::string out;
  struct stat st {};
  // The size only reserves memory. The loop reads until end of file, so a file that grows or
  // reports size 0 is still read to its end.
  if (::fstat(m_fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

IoResult<std::optional<std::string>> File::read_to_end_at_most(std::uint64_t limit) {
  std::string out;
  char chunk[64 * 1024];
  for (;;) {
    // Asks for one byte past the limit, to tell a file of exactly that size from a longer one.
    // With limit 10 and 4 bytes held, room is 7: ten bytes in all are returned, an eleventh gives
    // nullopt.
    const std::uint64_t room = limit - std::min<std::uint64_t>(out.size(), limit) + 1;
    const ssize_t n = ::read(m_fd, chunk, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, room)));
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    out.append(chunk, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

IoResult<void> File::seek(std::uint64_t offset) {
  if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

IoResult<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return std::unexpected(IoError::last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> File::sync() {
  if (::fsync(m_fd) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

IoResult<void> File::close() {
  // Giving up m_fd first keeps the destructor from closing the same number again, when it may
  // already belong to another file. A second close finds -1 and succeeds.
  const int fd = std::exchange(m_fd, -1);
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace tavik::syncsafe

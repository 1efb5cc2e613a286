/*
 * Turns the positioned and sequential POSIX calls into reads and writes that finish the whole
 * request or report why not, and builds the file and memory sources on them. The loops count the
 * bytes done, repeat a call interrupted by a signal and continue after a partial transfer. Both
 * sources report a range past their end as the same end-of-file error, so callers need not know
 * which one they hold.
 */
#include "stored_source.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "io_errors.h"

namespace tavik::sealfile::detail {

base::IoResult<std::size_t> pread_full(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A request for 100 bytes that yields 60 goes on with 40 bytes at offset + 60.
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

base::IoResult<void> pread_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  auto got = pread_full(fd, offset, out);
  if (!got) return std::unexpected(std::move(got).error());
  if (*got != out.size()) return std::unexpected(unexpected_eof());
  return {};
}

base::IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error());
    }
    // Without this exit, a write that accepts nothing would repeat forever.
    if (n == 0) return std::unexpected(write_zero());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

base::IoResult<void> pwrite_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(write_zero());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

base::IoResult<std::uint64_t> FileSource::size() {
  struct stat st {};
  // Asked anew on each call, so a file that grows between calls reports its new size.
  if (::fstat(m_fd, &st) != 0) return std::unexpected(base::IoError::last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

base::IoResult<void> FileSource::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  return pread_exact(m_fd, offset, out);
}

base::IoResult<void> MemorySource::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  auto view = view_at(offset, out.size());
  if (!view) return std::unexpected(std::move(view).error());
  std::copy(view->begin(), view->end(), out.begin());
  return {};
}

base::IoResult<std::span<const std::uint8_t>> MemorySource::view_at(std::uint64_t offset, std::size_t count) const {
  // Subtracting after the first test avoids offset + count, which could wrap. With 10 bytes,
  // offset 8 and count 3 fail as 2 < 3, while offset 10 and count 0 give an empty view.
  if (offset > m_bytes.size() || m_bytes.size() - offset < count) return std::unexpected(unexpected_eof());
  return m_bytes.subspan(static_cast<std::size_t>(offset), count);
}

}  // namespace tavik::sealfile::detail

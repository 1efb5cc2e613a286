/*
 * Reads a whole file into a string by calling read until it reports the end, without asking for
 * the size first; an empty file gives an empty string, not nullopt.
 */
#include "tavik/base/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tavik::base {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(got));
      continue;
    }
    // A signal interrupted the read before any data came, so try again.
    if (got < 0 && errno == EINTR) continue;
    ::close(fd);
    // A failed read drops the text gathered so far.
    if (got < 0) return std::nullopt;
    return text;
  }
}

}  // namespace tavik::base

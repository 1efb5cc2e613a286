/*
 * Gives the sealing code its file stamps, leftover removal and hashed reads. A caller takes a
 * stamp with file_stamp and later passes it to file_unchanged_since to learn whether the file was
 * touched in between. HashingReader updates its digest inside read, so read_full and
 * sha256_of_file get the hash of what they consumed without a second pass.
 */
#include "seal_file_ops.h"

#include <array>
#include <cerrno>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::migrations {

namespace {

constexpr std::size_t DIGEST_PIECE_BYTES = 8192;

}  // namespace

base::IoResult<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(base::IoError::last_os_error());
  return FileStamp{.last_write = info.st_mtim, .size = static_cast<std::uint64_t>(info.st_size)};
}

void remove_seal_leftover(const std::filesystem::path& path) {
  auto removed = syncsafe::syncsafe_remove_file(path);
  if (removed) {
    TAVIK_LOG_INFO(log_target::MIGRATIONS, "seal: removed leftover {}", path.string());
  } else if (!removed.error().is(std::errc::no_such_file_or_directory)) {
    TAVIK_LOG_WARN(log_target::MIGRATIONS, "seal: leftover {}: {}", path.string(), removed.error().to_string());
  }
}

// A file that can no longer be examined counts as changed. Nanoseconds are compared too, so a
// rewrite of equal size within the same second is noticed where the file system records them.
bool file_unchanged_since(const std::filesystem::path& path, const FileStamp& stamp) {
  auto now = file_stamp(path);
  return now && now->size == stamp.size && now->last_write.tv_sec == stamp.last_write.tv_sec &&
         now->last_write.tv_nsec == stamp.last_write.tv_nsec;
}

base::IoResult<std::size_t> HashingReader::read(std::span<std::uint8_t> buffer) {
  auto got = m_file.read_some(buffer);
  if (!got) {
    if (got.error().is_os_error() && got.error().os_error() == EPIPE) return 0;
    return got;
  }
  m_hash.update(buffer.first(*got));
  return got;
}

// An error part way loses the count, although the earlier bytes are already in the digest, so the
// reader should be given up after a failure.
base::IoResult<std::size_t> HashingReader::read_full(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = read(buffer.subspan(filled));
    if (!got) return got;
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

base::IoResult<crypto::Sha256Digest> sha256_of_file(const std::filesystem::path& path) {
  auto file = syncsafe::syncsafe_open(path);
  if (!file) return std::unexpected(std::move(file).error());
  HashingReader reader(std::move(*file));
  std::array<std::uint8_t, DIGEST_PIECE_BYTES> buffer{};
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) return std::unexpected(std::move(got).error());
    if (*got == 0) return reader.finish();
  }
}

}  // namespace tavik::migrations

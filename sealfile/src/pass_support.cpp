/*
 * Gives the passes their file helpers: reading and hashing through an open descriptor, and
 * checking that a source still matches its snapshot. Raw files are read with pread at explicit
 * offsets, which leaves the descriptor's own position alone. Errors come back as IoResult values,
 * except in the yes-or-no checks, where a failure counts as a mismatch.
 */
#include "pass_support.h"

#include <fcntl.h>
#include <unistd.h>

#include "tavik/base/utf8.h"
#include "tavik/sealfile/sealing_pass.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::sealfile::detail {

base::IoResult<struct stat> stat_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(base::IoError::last_os_error());
  return info;
}

base::IoResult<syncsafe::File> duplicate(const syncsafe::File& file) {
  // The new descriptor is closed on exec, but it shares its file position with the original.
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::IoError::last_os_error());
  return syncsafe::File(fd);
}

base::IoResult<std::string> read_from_start(const syncsafe::File& file, std::size_t limit) {
  std::string out;
  std::array<char, 16384> buffer{};
  while (out.size() < limit) {
    // The length read so far is also the next offset. A limit of 20000 asks for 16384 bytes and
    // then 3616; a shorter file ends early without an error.
    const std::size_t want = std::min(buffer.size(), limit - out.size());
    const ssize_t got = ::pread(file.fd(), buffer.data(), want, static_cast<off_t>(out.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error());
    }
    if (got == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return out;
}

base::IoResult<crypto::Sha256Digest> hash_file_sha256(const syncsafe::File& file, std::uint64_t offset) {
  crypto::Sha256 hash;
  std::array<std::uint8_t, 16384> buffer{};
  for (;;) {
    const ssize_t got = ::pread(file.fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0) {
      // An interrupted read has moved nothing, so the same offset is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error());
    }
    if (got == 0) break;
    hash.update(std::span(buffer).first(static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
  return hash.finish();
}

base::IoResult<crypto::Sha256Digest> hash_reader_sha256(StreamReader& reader) {
  crypto::Sha256 hash;
  // The reader may deliver decrypted content, hence a secret buffer rather than a plain array.
  crypto::SecretBytes buffer(SEGMENT_PLAINTEXT_BYTES);
  // Moves the caller's reader, and its position is not restored afterwards.
  reader.set_position(0);
  while (true) {
    auto got = reader.read(buffer);
    if (!got) return std::unexpected(std::move(got).error());
    if (*got == 0) break;
    hash.update(std::span(buffer).first(*got));
  }
  return hash.finish();
}

bool file_unchanged_since(const std::filesystem::path& path, const Snapshot& snapshot) {
  auto file = syncsafe::syncsafe_open(path);
  if (!file) return false;
  auto info = stat_of(file->fd());
  // The cheap comparisons come first, so a file with a new time or size is not hashed. The hash
  // then catches an edit that kept both.
  if (!info || info->st_mtim.tv_sec != snapshot.modified.tv_sec || info->st_mtim.tv_nsec != snapshot.modified.tv_nsec ||
      static_cast<std::uint64_t>(info->st_size) != snapshot.size) {
    return false;
  }
  return digest_matches(hash_file_sha256(*file), snapshot.digest);
}

std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view suffix) {
  // For "a/key.json" and ".rekey.tmp" this gives "a/key.json.rekey.tmp", in the same directory as
  // the original.
  return path.parent_path() / (base::utf8_lossy(path.filename().string()) + std::string(suffix));
}

}  // namespace tavik::sealfile::detail

namespace tavik::sealfile {

bool digest_matches(const base::IoResult<crypto::Sha256Digest>& rehashed, const crypto::Sha256Digest& earlier) {
  // A failed rehash is no match, so an unreadable file is not taken for an unchanged one.
  return rehashed.has_value() && *rehashed == earlier;
}

}  // namespace tavik::sealfile

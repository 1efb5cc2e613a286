#pragma once
// What the passes that rewrite session files in place share: a snapshot of
// the source taken before copying, so that a file that changed meanwhile
// is never replaced, and the hashing that checks a copy reads back.

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/base/io_error.h"
#include "tavik/crypto/hash.h"
#include "tavik/sealfile/stream_reader.h"
#include "tavik/syncsafe/file.h"

namespace tavik::sealfile::detail {

struct Snapshot {
  timespec modified{};
  std::uint64_t size = 0;
  crypto::Sha256Digest digest{};
};

base::IoResult<struct stat> stat_of(int fd);
base::IoResult<syncsafe::File> duplicate(const syncsafe::File& file);

// Reads up to `limit` bytes from offset 0.
base::IoResult<std::string> read_from_start(const syncsafe::File& file, std::size_t limit);
// SHA-256 of the stored bytes from `offset` on, 16384 bytes at a time.
base::IoResult<crypto::Sha256Digest> hash_file_sha256(const syncsafe::File& file, std::uint64_t offset = 0);
// SHA-256 of a reader's whole content.
base::IoResult<crypto::Sha256Digest> hash_reader_sha256(StreamReader& reader);

// True when the file still has the snapshot's last-write time, size and
// bytes; false on any error.
bool file_unchanged_since(const std::filesystem::path& path, const Snapshot& snapshot);

// A sibling of the file named after it with a suffix (".rekey.tmp").
std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view suffix);

}  // namespace tavik::sealfile::detail

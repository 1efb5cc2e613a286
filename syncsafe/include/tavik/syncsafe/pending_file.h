#pragma once
// A file written in pieces as its bytes arrive (an upload of minutes) and
// given its name only once it is whole and on disk. Until then it has no
// name at all, being an unnamed file of the folder it was made in, so a
// crash, a failed check or an abandoned upload leaves nothing behind.
// Where the file system has no unnamed files it is a transient-named file
// in that folder (".pending.tmp.<pid>.<n>"), removed when dropped.
//
// What is written is handed to the disk as it accumulates, so the flush at
// commit waits only for the last few megabytes.
//
// Every step runs under the retry loop and the test seam of the plain
// operations: Create (the folder's path) when made, WriteCall for writes,
// Sync for a flush, Sync, Create (the temporary name) and Rename (the
// target) at commit.
//
// Thread contract: one owner at a time; every call blocks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "tavik/base/io_error.h"
#include "tavik/syncsafe/file.h"
#include "tavik/syncsafe/writer_temporary.h"

namespace tavik::syncsafe {

class PendingFile {
 public:
  // `folder` must exist, on the file system of the target commit is given.
  static base::IoResult<PendingFile> create(const std::filesystem::path& folder);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Drops a file not committed (a named stand-in is removed).
  ~PendingFile();

  base::IoResult<void> write(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return m_written; }

  // Flushes what is written to disk now (commit then has less to wait
  // for).
  base::IoResult<void> flush();

  // Flushes the file, puts it at `target` in one step, replacing what is
  // there (a reader sees the old content or the new, never a part), and
  // flushes the target's folder. Once, and nothing is written afterwards;
  // on failure the target keeps its old content and nothing is left.
  base::IoResult<void> commit(const std::filesystem::path& target);

 private:
  PendingFile(File file, std::optional<WriterTemporary> named) : m_file(std::move(file)), m_named(std::move(named)) {}
  void drop();
  // The flush, told to the test seam under `name`.
  base::IoResult<void> flush_as(const std::filesystem::path& name);

  File m_file;
  // The stand-in's name, where the file system made no unnamed file.
  std::optional<WriterTemporary> m_named;
  std::uint64_t m_written = 0;
  // Bytes already handed to the disk; whether all of them are on it.
  std::uint64_t m_handed = 0;
  bool m_flushed = false;
};

}  // namespace tavik::syncsafe

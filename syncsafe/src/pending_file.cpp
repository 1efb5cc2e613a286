/*
 * Builds a file out of sight and gives it the target's name only on commit. create prefers an
 * unnamed O_TMPFILE file, which the kernel discards once its descriptor is closed, and falls back
 * to a WriterTemporary. m_named is set only in the fallback, and it decides both the cleanup in
 * drop and the way through commit. The folder passed to create must be on the target's file
 * system, because neither links nor renames cross from one to another.
 */
#include "tavik/syncsafe/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "plain_operations.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/retry.h"

namespace tavik::syncsafe {

using base::IoError;
using base::IoResult;
using Path = std::filesystem::path;

namespace {

// Written data is handed to the disk in steps of this many bytes.
constexpr std::uint64_t HAND_OFF_BYTES = 1024 * 1024;

// Only these errors lead to the named fallback; others, such as a full disk, go back to the
// caller.
bool no_unnamed_files(const IoError& error) {
  // EISDIR: kernels from before unnamed files read the flag as O_DIRECTORY.
  return error.is(std::errc::operation_not_supported) || error.is(std::errc::is_a_directory) ||
         error.is(std::errc::invalid_argument);
}

// Gives the unnamed file `fd` the name `path`. Through /proc first, which
// needs no privilege; by the descriptor itself where /proc is missing.
IoResult<void> link_unnamed(int fd, const Path& path) {
  if (int fault = detail::injected_fault(FileOp::Create, path)) return std::unexpected(IoError::from_os(fault));
  const std::string by_proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  // ENOENT is taken to mean that /proc is missing; any other error ends the attempt.
  if (errno != ENOENT) return std::unexpected(IoError::last_os_error());
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
  return std::unexpected(IoError::last_os_error());
}

}  // namespace

IoResult<PendingFile> PendingFile::create(const Path& folder) {
  auto unnamed = syncsafe_retry([&] { return plain::open(folder, O_TMPFILE | O_WRONLY, FileOp::Create); });
  if (unnamed) return PendingFile(std::move(*unnamed), std::nullopt);
  if (!no_unnamed_files(unnamed.error())) return std::unexpected(unnamed.error());
  // No file called ".pending" is made. It only lends its name, as in ".pending.tmp.4321.0".
  WriterTemporary named(folder / ".pending");
  auto file = syncsafe_create(named.path());
  if (!file) return std::unexpected(file.error());
  return PendingFile(std::move(*file), std::move(named));
}

// m_named is exchanged for nullopt because a moved-from optional still counts as set, and the
// other object's drop would then act on it.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_file(std::move(other.m_file)),
      m_named(std::exchange(other.m_named, std::nullopt)),
      m_written(other.m_written),
      m_handed(other.m_handed),
      m_flushed(other.m_flushed) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    drop();
    m_file = std::move(other.m_file);
    m_named = std::exchange(other.m_named, std::nullopt);
    m_written = other.m_written;
    m_handed = other.m_handed;
    m_flushed = other.m_flushed;
  }
  return *this;
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
  m_file = File();
  // Removed before the hold is let go, so the file is never left without an owner.
  if (m_named) (void)plain::remove_file(m_named->path());
  m_named.reset();
}

IoResult<void> PendingFile::write(std::span<const std::uint8_t> bytes) {
  if (auto written = m_file.write_all(bytes); !written) return written;
  m_written += bytes.size();
  m_flushed = false;
  // Both counters double as file offsets. With writes of 700 KiB the first hands off nothing; the
  // second makes 1400 KiB, so bytes 0 to 1400 KiB are handed off and m_handed moves there.
  if (m_written - m_handed >= HAND_OFF_BYTES) {
    // Starts the write-out without waiting for it; commit's flush waits
    // for whatever is still on its way. A failure shows there.
    (void)::sync_file_range(m_file.fd(), static_cast<off_t>(m_handed), static_cast<off_t>(m_written - m_handed),
                            SYNC_FILE_RANGE_WRITE);
    m_handed = m_written;
  }
  return {};
}

IoResult<void> PendingFile::flush() { return flush_as({}); }

// `name` only labels the flush for the test hooks; flush has no target yet and passes an empty
// one.
IoResult<void> PendingFile::flush_as(const Path& name) {
  if (!m_file.is_open()) return std::unexpected(IoError::custom(std::errc::bad_file_descriptor, "already committed"));
  if (m_flushed) return {};
  if (int fault = detail::injected_fault(FileOp::Sync, name)) return std::unexpected(IoError::from_os(fault));
  auto synced = m_file.sync();
  (void)detail::observed_flush(FileOp::Sync, name, synced ? 0 : synced.error().os_error());
  if (!synced) return synced;
  // Set only on success, so a failed flush is attempted again by the next flush or commit.
  m_flushed = true;
  return {};
}

IoResult<void> PendingFile::commit(const Path& target) {
  // The flush must come before the rename, or a power cut could leave the target's name on a file
  // whose contents never reached the disk.
  if (auto flushed = flush_as(target); !flushed) return flushed;

  const bool unnamed = !m_named;
  // linkat cannot replace an existing target, so an unnamed file first gets a temporary name
  // beside it and then takes the same rename as a named one.
  WriterTemporary named = unnamed ? WriterTemporary(target) : std::move(*std::exchange(m_named, std::nullopt));
  if (unnamed) {
    auto linked = syncsafe_retry([&] { return link_unnamed(m_file.fd(), named.path()); });
    // The unnamed file is still open and flushed here, so commit can be called again. After a
    // failed rename below, the contents are gone.
    if (!linked) return linked;
  }
  // From here on the object counts as committed, and a further flush or commit reports an error.
  m_file = File();
  auto renamed = named.place([&] { return syncsafe_retry([&] { return plain::rename(named.path(), target); }); });
  if (!renamed) {
    (void)plain::remove_file(named.path());
    return renamed;
  }
  plain::sync_parent_dir(target);
  return {};
}

}  // namespace tavik::syncsafe

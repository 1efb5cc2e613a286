/*
 * Makes one attempt at each operation with direct system calls and turns a failure's errno into an
 * IoError; retrying is left to the callers. The operations that return a result ask injected_fault
 * first, so an injected fault at that point ends them before the disk is touched. Files opened
 * here are held by a File, which closes the descriptor on every early return. sync_parent_dir
 * returns nothing and logs its failures instead.
 */
#include "plain_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "tavik/base/log.h"

namespace tavik::syncsafe::plain {

using base::IoError;
using base::IoResult;

namespace {

std::unexpected<IoError> fail(int errno_value) { return std::unexpected(IoError::from_os(errno_value)); }

}  // namespace

IoResult<File> open(const Path& path, int flags, FileOp op) {
  if (int fault = detail::injected_fault(op, path)) return fail(fault);
  // O_CLOEXEC keeps the descriptor out of programs this process starts. The mode matters only when
  // a file is created, and the process's umask narrows it.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  return File(fd);
}

IoResult<void> write_file(const Path& path, std::string_view contents, WriteOut out) {
  auto file = open(path, O_WRONLY | O_CREAT | O_TRUNC, FileOp::Create);
  if (!file) return std::unexpected(file.error());
  // Asked after the open, so an injected Write fault leaves a created or truncated file behind,
  // much as a full disk would.
  if (int fault = detail::injected_fault(FileOp::Write, path)) return fail(fault);
  if (auto ok = file->write_all(contents); !ok) return ok;
  if (out == WriteOut::WrittenOut) {
    if (int fault = detail::injected_fault(FileOp::WriteOut, path)) return fail(fault);
    // Length 0 means up to the end of the file. The call waits until the data pages are written.
    const int written_out = ::sync_file_range(file->fd(), 0, 0,
                                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                  SYNC_FILE_RANGE_WAIT_AFTER) == 0
                                ? 0
                                : errno;
    if (int error = detail::observed_flush(FileOp::WriteOut, path, written_out)) return fail(error);
  }
  if (out == WriteOut::Flushed) {
    if (int fault = detail::injected_fault(FileOp::Sync, path)) return fail(fault);
    auto synced = file->sync();
    (void)detail::observed_flush(FileOp::Sync, path, synced ? 0 : synced.error().os_error());
    if (!synced) return synced;
  }
  // The result of close is returned and not left to the destructor, because some file systems
  // report a failed write only at this point.
  return file->close();
}

IoResult<std::string> read_file(const Path& path) {
  auto file = open(path, O_RDONLY, FileOp::Open);
  if (!file) return std::unexpected(file.error());
  // Open and Read are separate faults, so a test can let the open succeed and fail the read.
  if (int fault = detail::injected_fault(FileOp::Read, path)) return fail(fault);
  return file->read_to_end();
}

IoResult<std::optional<std::string>> read_file_at_most(const Path& path, std::uint64_t limit) {
  auto file = open(path, O_RDONLY, FileOp::Open);
  if (!file) return std::unexpected(file.error());
  if (int fault = detail::injected_fault(FileOp::Read, path)) return fail(fault);
  return file->read_to_end_at_most(limit);
}

IoResult<void> rename(const Path& from, const Path& to) {
  // Rename faults are matched by the destination, not the source.
  if (int fault = detail::injected_fault(FileOp::Rename, to)) return fail(fault);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno);
  return {};
}

IoResult<void> rename_no_replace(const Path& from, const Path& to) {
  if (int fault = detail::injected_fault(FileOp::Rename, to)) return fail(fault);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL is the sign that the file system lacks the flag. Other errors are final, above all
  // EEXIST when `to` is taken.
  if (errno != EINVAL) return fail(errno);
  // A file system without the flag: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(errno);
  // Between the link and this unlink both names lead to the same file.
  if (::unlink(from.c_str()) != 0) return fail(errno);
  return {};
}

IoResult<void> exchange(const Path& a, const Path& b) {
  if (int fault = detail::injected_fault(FileOp::Rename, b)) return fail(fault);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL) return fail(errno);
  // A file system without the flag: three renames through a third name,
  // so for a moment `a` is missing, never lost.
  Path spare = b;
  // For `b` named "b.json" the third name is "b.json.exchange", in the same folder as `b`.
  spare += ".exchange";
  if (::rename(a.c_str(), spare.c_str()) != 0) return fail(errno);
  if (::rename(b.c_str(), a.c_str()) != 0) {
    // Saved before the rename that puts `a` back, since that call can overwrite errno.
    const int error = errno;
    (void)::rename(spare.c_str(), a.c_str());
    return fail(error);
  }
  if (::rename(spare.c_str(), b.c_str()) != 0) return fail(errno);
  return {};
}

IoResult<void> hard_link(const Path& from, const Path& to) {
  if (int fault = detail::injected_fault(FileOp::Create, to)) return fail(fault);
  // link never replaces: an existing `to` gives EEXIST. Both names must be on one file system.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(errno);
  return {};
}

IoResult<void> remove_file(const Path& path) {
  if (int fault = detail::injected_fault(FileOp::RemoveFile, path)) return fail(fault);
  // A missing file is an error (ENOENT), so callers that don't mind its absence have to allow for
  // it.
  if (::unlink(path.c_str()) != 0) return fail(errno);
  return {};
}

IoResult<void> create_dir_all(const Path& path) {
  if (int fault = detail::injected_fault(FileOp::CreateDir, path)) return fail(fault);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(ec.value());
  // create_directories reports success when the path names a file.
  if (!std::filesystem::is_directory(path, ec)) return fail(ec ? ec.value() : EEXIST);
  return {};
}

IoResult<void> remove_dir_all(const Path& path) {
  if (int fault = detail::injected_fault(FileOp::RemoveDir, path)) return fail(fault);
  struct stat st {};
  // lstat does not follow links, so a link to a folder is refused with ENOTDIR and the folder
  // behind it is kept. It also makes a missing path an error, which remove_all would count as
  // success.
  if (::lstat(path.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // An error partway through can leave the folder with some of its entries already gone.
  if (ec) return fail(ec.value());
  return {};
}

void sync_parent_dir(const Path& path) {
  Path dir = path.parent_path();
  // A bare name such as "notes.json" has an empty parent, which open would refuse; its folder is
  // the current one.
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    TAVIK_LOG_WARN("syncsafe", "cannot open {} to flush it: {}", dir.native(), IoError::last_os_error().to_string());
    return;
  }
  // Some file systems cannot flush a directory (EINVAL); the rename itself
  // has happened either way.
  int error = detail::injected_fault(FileOp::SyncDir, dir);
  // An injected fault takes the place of the fsync, and the observer is then not called.
  if (error == 0) error = detail::observed_flush(FileOp::SyncDir, dir, ::fsync(fd) == 0 ? 0 : errno);
  if (error != 0 && error != EINVAL) {
    TAVIK_LOG_WARN("syncsafe", "cannot flush {}: {}", dir.native(), IoError::from_os(error).to_string());
  }
  ::close(fd);
}

}  // namespace tavik::syncsafe::plain

/*
 * Offers the file operations by path: each checks that its paths are valid UTF-8, then runs single
 * attempts from plain inside syncsafe_retry. The check stands outside the retry, so a refused path
 * costs no system call. Replacing writes share replace_with_temp, which fills a temporary beside
 * the target and renames it over, so a reader finds either the old contents or the new. The one
 * piece of shared state is the atomic counter behind the temporary names.
 */
#include "tavik/syncsafe/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>

#include "plain_operations.h"
#include "tavik/base/utf8.h"
#include "tavik/syncsafe/retry.h"
#include "tavik/syncsafe/writer_temporary.h"

namespace tavik::syncsafe {

using base::IoError;
using base::IoResult;

namespace {

// Keeps temporary names apart within the process; the pid in the name keeps processes apart.
std::atomic<std::uint64_t> g_temp_counter{0};

IoResult<void> check_utf8(const Path& path) {
  if (!base::is_valid_utf8(path.native())) {
    return std::unexpected(
        IoError::custom(std::errc::invalid_argument, "path is not valid UTF-8: " + base::utf8_lossy(path.native())));
  }
  return {};
}

// `out` Flushed: the temporary file and then the folder are flushed;
// WrittenOut: the bytes are written out before the rename, nothing is
// flushed.
IoResult<void> replace_with_temp(const Path& target, std::string_view contents, plain::WriteOut out) {
  if (auto ok = check_utf8(target); !ok) return ok;
  // Held from before the file exists until the function returns, so the sweep cannot take it
  // between the write and the rename.
  WriterTemporary held(target);
  const Path& temp = held.path();
  // Each attempt truncates the file and starts over, so a retry keeps no bytes of the attempt that
  // failed.
  auto written = syncsafe_retry([&] { return plain::write_file(temp, contents, out); });
  // The holder does not clean up its file, so both failure paths do it here. The target still has
  // its old contents.
  if (!written) {
    (void)plain::remove_file(temp);
    return written;
  }
  // The retries run inside place, not around it, so the quit cannot remove the file between two
  // attempts.
  auto renamed = held.place([&] { return syncsafe_retry([&] { return plain::rename(temp, target); }); });
  if (!renamed) {
    (void)plain::remove_file(temp);
    return renamed;
  }
  // Comes after the rename because the new folder entry is what has to reach the disk. The target
  // is already replaced, so a failure here is only logged.
  if (out == plain::WriteOut::Flushed) plain::sync_parent_dir(target);
  return {};
}

}  // namespace

// For "notes.json" in process 4321 with the counter at 7 this gives "notes.json.tmp.4321.7" in the
// same folder. Staying in that folder keeps the later rename within one file system, which rename
// requires.
Path syncsafe_temp_path(const Path& target) {
  const std::uint64_t counter = g_temp_counter.fetch_add(1);
  std::string name = target.filename().native();
  name += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter);
  Path temp = target;
  temp.replace_filename(name);
  return temp;
}

// Takes the same steps as syncsafe_write_durable: flush the file, rename it, flush the folder.
IoResult<void> syncsafe_write_atomic(const Path& target, std::string_view contents) {
  return replace_with_temp(target, contents, plain::WriteOut::Flushed);
}

IoResult<void> syncsafe_write_durable(const Path& target, std::string_view contents) {
  return replace_with_temp(target, contents, plain::WriteOut::Flushed);
}

IoResult<void> syncsafe_write_atomic_before_flush(const Path& target, std::string_view contents) {
  return replace_with_temp(target, contents, plain::WriteOut::WrittenOut);
}

// Writes in place: the file is truncated first, so until the write ends a reader can find it empty
// or partial. Nothing is flushed.
IoResult<void> syncsafe_write(const Path& path, std::string_view contents) {
  if (auto ok = check_utf8(path); !ok) return ok;
  return syncsafe_retry([&] { return plain::write_file(path, contents, plain::WriteOut::Left); });
}

IoResult<std::string> syncsafe_read(const Path& path) {
  if (auto ok = check_utf8(path); !ok) return std::unexpected(ok.error());
  return syncsafe_retry([&] { return plain::read_file(path); });
}

// A successful result holding nullopt means the file is longer than `limit`; an error means it
// could not be read.
IoResult<std::optional<std::string>> syncsafe_read_at_most(const Path& path, std::uint64_t limit) {
  if (auto ok = check_utf8(path); !ok) return std::unexpected(ok.error());
  return syncsafe_retry([&] { return plain::read_file_at_most(path, limit); });
}

IoResult<std::string> syncsafe_read_to_string(const Path& path) {
  auto bytes = syncsafe_read(path);
  // Runs after the retry loop has ended, so bad contents are reported at once and not read again.
  if (bytes && !base::is_valid_utf8(*bytes)) {
    return std::unexpected(IoError::custom(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8"));
  }
  return bytes;
}

IoResult<File> syncsafe_create(const Path& path) {
  if (auto ok = check_utf8(path); !ok) return std::unexpected(ok.error());
  return syncsafe_retry([&] { return plain::open(path, O_WRONLY | O_CREAT | O_TRUNC, FileOp::Create); });
}

IoResult<File> syncsafe_open(const Path& path) {
  if (auto ok = check_utf8(path); !ok) return std::unexpected(ok.error());
  return syncsafe_retry([&] { return plain::open(path, O_RDONLY, FileOp::Open); });
}

// With O_APPEND the kernel puts each write at the current end of the file, so a seek does not
// change where the bytes land.
IoResult<File> syncsafe_open_append(const Path& path) {
  if (auto ok = check_utf8(path); !ok) return std::unexpected(ok.error());
  return syncsafe_retry([&] { return plain::open(path, O_WRONLY | O_CREAT | O_APPEND, FileOp::Open); });
}

// Without O_CREAT a missing file is an error, where syncsafe_open_append would create it.
IoResult<void> syncsafe_append_existing(const Path& path, std::string_view bytes, AppendOut out) {
  if (auto ok = check_utf8(path); !ok) return ok;
  // Only the open is retried. Repeating the write would append again what an earlier attempt had
  // already added, so an error from here on can leave some or all of `bytes` in the file.
  auto file = syncsafe_retry([&] { return plain::open(path, O_WRONLY | O_APPEND, FileOp::Open); });
  if (!file) return std::unexpected(file.error());
  if (int fault = detail::injected_fault(FileOp::Write, path)) return std::unexpected(IoError::from_os(fault));
  if (auto written = file->write_all(bytes); !written) return written;
  if (out == AppendOut::WrittenOut) {
    if (int fault = detail::injected_fault(FileOp::WriteOut, path)) return std::unexpected(IoError::from_os(fault));
    // Offset 0 with length 0 means the whole file up to its end, earlier appends included. The
    // flags wait for pages already on their way, start the rest and wait for those too.
    const int error = ::sync_file_range(file->fd(), 0, 0,
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                            SYNC_FILE_RANGE_WAIT_AFTER) == 0
                          ? 0
                          : errno;
    if (int failed = detail::observed_flush(FileOp::WriteOut, path, error)) return std::unexpected(IoError::from_os(failed));
  } else {
    if (int fault = detail::injected_fault(FileOp::Sync, path)) return std::unexpected(IoError::from_os(fault));
    auto synced = file->sync();
    (void)detail::observed_flush(FileOp::Sync, path, synced ? 0 : synced.error().os_error());
    if (!synced) return synced;
  }
  return file->close();
}

IoResult<void> syncsafe_create_dir_all(const Path& path) {
  if (auto ok = check_utf8(path); !ok) return ok;
  return syncsafe_retry([&] { return plain::create_dir_all(path); });
}

IoResult<void> syncsafe_remove_file(const Path& path) {
  if (auto ok = check_utf8(path); !ok) return ok;
  return syncsafe_retry([&] { return plain::remove_file(path); });
}

IoResult<void> syncsafe_remove_dir_all(const Path& path) {
  if (auto ok = check_utf8(path); !ok) return ok;
  return syncsafe_retry([&] { return plain::remove_dir_all(path); });
}

IoResult<void> syncsafe_rename(const Path& from, const Path& to) {
  if (auto ok = check_utf8(from); !ok) return ok;
  if (auto ok = check_utf8(to); !ok) return ok;
  return syncsafe_retry([&] { return plain::rename(from, to); });
}

// Success means the rename has happened; a failed folder flush is logged and not returned.
IoResult<void> syncsafe_rename_durable(const Path& from, const Path& to) {
  if (auto renamed = syncsafe_rename(from, to); !renamed) return renamed;
  plain::sync_parent_dir(to);
  return {};
}

// If `to` exists, this fails with EEXIST and both files stay as they were.
IoResult<void> syncsafe_rename_no_replace(const Path& from, const Path& to) {
  if (auto ok = check_utf8(from); !ok) return ok;
  if (auto ok = check_utf8(to); !ok) return ok;
  return syncsafe_retry([&] { return plain::rename_no_replace(from, to); });
}

IoResult<void> syncsafe_exchange(const Path& a, const Path& b) {
  if (auto ok = check_utf8(a); !ok) return ok;
  if (auto ok = check_utf8(b); !ok) return ok;
  return syncsafe_retry([&] { return plain::exchange(a, b); });
}

IoResult<void> syncsafe_hard_link(const Path& from, const Path& to) {
  if (auto ok = check_utf8(from); !ok) return ok;
  if (auto ok = check_utf8(to); !ok) return ok;
  return syncsafe_retry([&] { return plain::hard_link(from, to); });
}

}  // namespace tavik::syncsafe
